/*
 * Tests the measurement-protocol back end behind AnalyticsService against the lab collector, with
 * time moved by hand on a fake clock. init makes every case a fresh launch: the fault mode is
 * cleared, and the case gets new preferences with consent given, a clock at kLaunchSeconds, and a
 * new service and back end. seen_ records how many collector requests earlier cases left, because
 * the collector and its request log last for the whole run. fresh(), outcomes() and
 * collectedBefore() read that log relative to this mark.
 */
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <chrono>
#include <memory>
#include <numeric>

#include "analytics_lab.h"
#include "core/analytics/analytics_service.h"
#include "shared/data/analytics/measurement_protocol_backend.h"
#include "shared/data/repositories/app_state_repository_impl.h"
#include "shared/data/services/preference_keys.h"
#include "testing/fake_clock.h"
#include "testing/log_catcher.h"

using namespace std::chrono_literals;

namespace {

// Requests travel over real HTTPS to a Python server on a machine that may be busy.
constexpr int kArrivalMs = 30000;
// A hanging collector holds a batch for the back end's 10-second limit.
constexpr int kAfterHangMs = 45000;
// Fake launch time. session_id is the clock's seconds at launch, so the first case expects this
// value and a relaunch 65 seconds later expects kLaunchSeconds + 65.
constexpr qint64 kLaunchSeconds = 1'700'000'000;

QStringList namesOf(const QList<QJsonObject>& events) {
  QStringList names;
  for (const QJsonObject& event : events) names.append(event[u"name"].toString());
  return names;
}

// Event count per request, for example {20, 20, 5} for a burst of 45.
QList<qsizetype> batchSizes(const QList<QJsonObject>& requests) {
  QList<qsizetype> sizes;
  for (const QJsonObject& request : requests) sizes.append(request[u"events"].toArray().size());
  return sizes;
}

}  // namespace

// The measurement-protocol back end against the lab's collector, with time moved by hand:
// what leaves, when, in which batches, and what a failing or silent collector costs.
class AnalyticsCollectorTest : public QObject {
  Q_OBJECT

 private slots:
  // The collector runs once for all cases.
  void initTestCase() {
    const auto up = lab_.up();
    QVERIFY2(up, qPrintable(up ? QString() : up.error()));
  }

  void cleanupTestCase() { lab_.down(); }

  // Each case is a launch of its own: fresh preferences (consent given), clock and back end,
  // and a collector that serves normally.
  void init() {
    // Clears a fault left by an earlier case before anything is sent.
    QVERIFY(lab_.fault(u"none"_qs));
    dir_ = std::make_unique<QTemporaryDir>();
    preferences_ = std::make_unique<PreferencesService>(dir_->filePath(u"prefs.ini"_qs));
    QVERIFY(preferences_->setBool(preference_keys::consentAccepted, true));
    clock_ = std::make_unique<FakeClock>(kLaunchSeconds);
    launch();
    // Taken after launch, so fresh() returns only the requests this case causes.
    seen_ = lab_.requests().size();
  }

  // Destroys the service and the back end it owns; backend_ dangles until the next launch.
  void cleanup() { service_.reset(); }

  void aSingleEventLeavesFiveSecondsLaterWithTheIdsAndUserProperties() {
    service_->setUserProperty(u"flavor"_qs, u"prod"_qs);
    service_->setUserProperty(u"app_platform"_qs, u"linux"_qs);
    service_->track(AnalyticsEvent::loginSubmit());

    // At 4.9 s after the track the event still waits; the next 100 ms reaches 5 s and sends it.
    clock_->advance(4900ms);
    QCOMPARE(backend_->waiting(), 1);
    clock_->advance(100ms);
    QCOMPARE(backend_->waiting(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 1, kArrivalMs);
    const QJsonObject request = fresh().first();
    QCOMPARE(request[u"outcome"].toString(), u"accepted");
    // The client id must parse as a UUID.
    QVERIFY(!QUuid::fromString(request[u"client_id"].toString()).isNull());
    QCOMPARE(request[u"user_properties"].toObject(),
             (QJsonObject{{"flavor", QJsonObject{{"value", "prod"}}},
                          {"app_platform", QJsonObject{{"value", "linux"}}}}));
    const QJsonArray events = request[u"events"].toArray();
    QCOMPARE(events.size(), 1);
    // Exact match: login_submit has no parameters of its own, only session_id (the launch seconds)
    // and engagement_time_msec 100.
    QCOMPARE(events[0].toObject(),
             (QJsonObject{{"name", "login_submit"},
                          {"params", QJsonObject{{"session_id", kLaunchSeconds},
                                                 {"engagement_time_msec", 100}}}}));
  }

  void withoutUserPropertiesTheBodyHasNone() {
    service_->track(AnalyticsEvent::shareApp());
    clock_->advance(5s);
    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 1, kArrivalMs);
    QCOMPARE(fresh().first()[u"outcome"].toString(), u"accepted");
    // With no user property set, the collector records the body as having none.
    QCOMPARE(fresh().first()[u"has_user_properties"].toBool(), false);
  }

  void aBurstOf45GoesAsThreeRequestsOf20And20And5InOrder() {
    // The clock never moves here, yet three requests must arrive: a burst this size leaves without
    // the 5-second wait, split 20, 20 and 5.
    for (int step = 0; step < 45; ++step) service_->track(AnalyticsEvent::onboardingStep(step));

    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 3, kArrivalMs);
    QCOMPARE(batchSizes(fresh()), (QList<qsizetype>{20, 20, 5}));
    QCOMPARE(outcomes(), QStringList(3, u"accepted"_qs));
    QList<int> steps;
    for (const QJsonObject& request : fresh()) {
      for (const QJsonValue& event : request[u"events"].toArray())
        steps.append(event[u"params"][u"step"].toInt());
    }
    QList<int> expected(45);
    std::iota(expected.begin(), expected.end(), 0);
    // Steps 0 to 44, read across all three requests, must come back in order with none lost or
    // repeated.
    QCOMPARE(steps, expected);
  }

  void anErrorTypeOf150CharactersArrivesCutTo100() {
    // An error type of 150 characters must arrive cut to its first 100.
    service_->track(AnalyticsEvent::appError(u"uncaught"_qs, QString(150, QLatin1Char('E'))));
    clock_->advance(5s);
    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 1, kArrivalMs);
    QCOMPARE(fresh().first()[u"outcome"].toString(), u"accepted");
    QCOMPARE(fresh().first()[u"events"][0][u"params"][u"type"].toString(),
             QString(100, QLatin1Char('E')));
  }

  void aRefusedBatchIsLoggedOnceAndDroppedAndTheNextEventStartsANewOne() {
    LogCatcher log;
    // Both events leave in one request, which the collector answers with 503.
    QVERIFY(lab_.fault(u"fail"_qs));
    service_->track(AnalyticsEvent::passwordResetSent());
    service_->track(AnalyticsEvent::logout());
    clock_->advance(5s);
    QTRY_COMPARE_WITH_TIMEOUT(
        log.count(u"Analytics: measurement protocol send failed (2 events)"_qs), 1, kArrivalMs);
    QCOMPARE(log.count(u"http 503"_qs), 1);

    // The failed batch is not retried, and its failure is logged just once.
    QVERIFY(lab_.fault(u"none"_qs));
    service_->track(AnalyticsEvent::shareApp());
    clock_->advance(5s);
    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 2, kArrivalMs);
    QCOMPARE(fresh()[0][u"outcome"].toString(), u"failed");
    QCOMPARE(fresh()[1][u"outcome"].toString(), u"accepted");
    // collectedBefore(1) skips everything accepted before this case's second request, leaving only
    // share_app.
    QCOMPARE(namesOf(lab_.collectedEvents().mid(collectedBefore(1))), QStringList{u"share_app"_qs});
    QCOMPARE(log.count(u"send failed"_qs), 1);
  }

  void aSilentCollectorHoldsNobodyUpAndLosesOnlyItsBatch() {
    LogCatcher log;
    // The fake clock is not moved after this, so giving up on the hung request happens on real
    // time, hence kAfterHangMs.
    QVERIFY(lab_.fault(u"hang"_qs));
    service_->track(AnalyticsEvent::registerSubmit());
    clock_->advance(5s);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), QStringList{u"hung"_qs}, kArrivalMs);

    // Tracking goes on at once while the batch hangs: the events wait their turn.
    for (int step = 0; step < 3; ++step) service_->track(AnalyticsEvent::onboardingStep(step));
    // track returns at once, with the new events queued behind the hung batch.
    QCOMPARE(backend_->waiting(), 3);

    // The app gives up on the silent collector; what waited goes once it answers again.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(u"send failed (1 events)"_qs), 1, kAfterHangMs);
    QCOMPARE(log.count(u"TimeoutError"_qs), 1);
    QVERIFY(lab_.fault(u"none"_qs));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes().contains(u"accepted"_qs), true, kArrivalMs);
    // Only the three waiting steps arrive; register_submit, in the hung batch, is never collected.
    QCOMPARE(namesOf(lab_.collectedEvents().mid(collectedBefore(0))),
             QStringList(3, u"onboarding_step"_qs));
  }

  void theClientIdIsRandomAndKeptForTheNextLaunch() {
    service_->track(AnalyticsEvent::appOpen());
    clock_->advance(5s);
    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 1, kArrivalMs);
    const QString first = fresh().first()[u"client_id"].toString();
    // The id is stored in the preferences the next launch reads.
    QCOMPARE(preferences_->getString(preference_keys::analyticsClientId), first);

    // The next launch, a minute later: same installation, new session.
    clock_->advance(60s);
    // After 5 s to the first send and 60 s more, the relaunch starts a session at kLaunchSeconds +
    // 65 and reuses the stored id.
    launch();
    service_->track(AnalyticsEvent::appOpen());
    clock_->advance(5s);
    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 2, kArrivalMs);
    QCOMPARE(fresh()[1][u"client_id"].toString(), first);
    QCOMPARE(fresh()[1][u"events"][0][u"params"][u"session_id"].toInteger(), kLaunchSeconds + 65);

    // Another installation gets an id of its own.
    QTemporaryDir otherDir;
    PreferencesService other(otherDir.filePath(u"prefs.ini"_qs));
    QVERIFY(other.setBool(preference_keys::consentAccepted, true));
    // A second back end over its own preferences, driven directly: flush sends without the clock
    // moving.
    MeasurementProtocolBackend elsewhere(other, *clock_, lab_.settings());
    elsewhere.send(u"app_open"_qs, {});
    elsewhere.flush();
    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 3, kArrivalMs);
    QVERIFY(fresh()[2][u"client_id"].toString() != first);
  }

  void nothingLeavesBeforeConsentAndEverythingWaitingLeavesOnAcceptance() {
    QVERIFY(preferences_->setBool(preference_keys::consentAccepted, false));
    // The callback captures this, so it flushes whichever service is current when consent is
    // accepted, here the one made by the relaunch below.
    AppStateRepositoryImpl appState(*preferences_, [this] { service_->flush(); });

    // A launch that ends before consent takes its events with it.
    service_->track(AnalyticsEvent::appOpen());
    clock_->advance(10s);
    // Relaunching drops the first service with its unsent app_open; only the 25 steps arrive
    // later.
    launch();

    for (int step = 0; step < 25; ++step) service_->track(AnalyticsEvent::onboardingStep(step));
    clock_->advance(10s);
    // Gives real time for a send to happen. None may happen, and all 25 events stay queued past
    // the 5-second delay.
    QTest::qWait(500);
    QCOMPARE(backend_->waiting(), 25);
    QCOMPARE(fresh().size(), 0);
    // No client id is stored before consent.
    QVERIFY(!preferences_->getString(preference_keys::analyticsClientId));

    // Acceptance flushes the 25 held events as batches of 20 and 5.
    QVERIFY(appState.acceptConsent());
    QTRY_COMPARE_WITH_TIMEOUT(fresh().size(), 2, kArrivalMs);
    QCOMPARE(batchSizes(fresh()), (QList<qsizetype>{20, 5}));
    QCOMPARE(outcomes(), QStringList(2, u"accepted"_qs));
    QCOMPARE(namesOf(lab_.collectedEvents().mid(collectedBefore(0))),
             QStringList(25, u"onboarding_step"_qs));
  }

 private:
  // A new process start over the same preferences.
  void launch() {
    // Replacing service_ destroys the previous service and back end. The new back end shares the
    // preferences and clock, so the client id carries over and its session starts at the clock's
    // current seconds.
    service_ = std::make_unique<AnalyticsService>();
    auto backend =
        std::make_unique<MeasurementProtocolBackend>(*preferences_, *clock_, lab_.settings());
    // Non-owning once the back end moves into the service.
    backend_ = backend.get();
    service_->useBackend(std::move(backend));
  }

  // The requests that arrived since this case began.
  QList<QJsonObject> fresh() const { return lab_.requests().mid(seen_); }

  QStringList outcomes() const {
    QStringList outcomes;
    for (const QJsonObject& request : fresh()) outcomes.append(request[u"outcome"].toString());
    return outcomes;
  }

  // How many events the collector had accepted before this case's request `index`.
  qsizetype collectedBefore(qsizetype index) const {
    // Counts the events of accepted requests among the first seen_ + index. With index 0, for
    // example, this is everything earlier cases got accepted, so mid() of the collected events
    // shows only this case's.
    qsizetype count = 0;
    const QList<QJsonObject> all = lab_.requests();
    for (qsizetype i = 0; i < seen_ + index && i < all.size(); ++i) {
      if (all[i][u"outcome"].toString() == u"accepted") count += all[i][u"events"].toArray().size();
    }
    return count;
  }

  // Collector under the lab prefix "anc".
  AnalyticsLab lab_{u"anc"_qs};
  // Held by pointer so init can replace the directory and preferences for each case.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<PreferencesService> preferences_;
  std::unique_ptr<FakeClock> clock_;
  std::unique_ptr<AnalyticsService> service_;
  MeasurementProtocolBackend* backend_ = nullptr;
  qsizetype seen_ = 0;
};

// Runs without a GUI; the cases need only an event loop.
QTEST_GUILESS_MAIN(AnalyticsCollectorTest)
#include "analytics_collector_test.moc"
