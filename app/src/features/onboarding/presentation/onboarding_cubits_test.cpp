/*
 * Tests the splash, consent and onboarding holders against an in-memory first-run store, a
 * recording tracker and counting legal links. Each test starts from fresh flags and no recorded
 * events. Splash timing runs on a fake clock, and failures to store a flag are checked through the
 * log.
 */
#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <functional>

#include "core/utils/latch.h"
#include "features/onboarding/presentation/consent_cubit.h"
#include "features/onboarding/presentation/onboarding_cubit.h"
#include "features/onboarding/presentation/splash_cubit.h"
#include "testing/fake_clock.h"
#include "testing/log_catcher.h"
#include "testing/scripted_repositories.h"
#include "testing/scripted_session_repository.h"

using namespace std::chrono_literals;

namespace {

// The first-run flags in memory, counting the writes; a write may be told to fail, and a test
// may look in while one runs.
class MemoryAppState final : public AppStateRepository {
 public:
  int consentWrites = 0;
  int onboardingWrites = 0;
  bool failWrites = false;
  std::function<void()> whileWriting;

  bool isOnboardingCompleted() const override { return onboarding_; }
  Result<> completeOnboarding() override { return write(onboarding_, onboardingWrites); }
  bool isConsentAccepted() const override { return consent_; }
  Result<> acceptConsent() override { return write(consent_, consentWrites); }

 private:
  Result<> write(bool& flag, int& writes) {
    // Counted before the hook and the failure, so a failed or re-entered write still counts once.
    ++writes;
    // Runs while the holder is mid-write, letting a test tap again and inspect the in-between
    // state.
    if (whileWriting) whileWriting();
    // A failing write leaves the flag false, as if the step was never stored.
    if (failWrites) return Err(PlatformFailure{u"disk full"_qs, u"io"_qs});
    flag = true;
    return {};
  }

  bool consent_ = false;
  bool onboarding_ = false;
};

// An expected analytics event built from a name and its parameters, for comparing with what the
// tracker recorded.
AnalyticsEvent tracked(const char* name, QVariantMap params = {}) {
  return {QString::fromLatin1(name), std::move(params)};
}

}  // namespace

Q_DECLARE_METATYPE(SplashSnapshot)

class OnboardingCubitsTest : public QObject {
  Q_OBJECT

  MemoryAppState appState_;
  RecordingTracker tracker_;
  CountingLegalLinks legal_;

 private slots:
  void init() {
    // Clears the flags, counters, failure switch and hook left by the previous test.
    appState_ = MemoryAppState();
    tracker_.events.clear();
  }

  void splashChoosesFromTheFlags_data() {
    QTest::addColumn<SplashSnapshot>("snapshot");
    QTest::addColumn<QString>("route");
    const auto row = [](const char* name, bool consent, bool onboarding, bool signedIn,
                        const char* route) {
      QTest::newRow(name) << SplashSnapshot{consent, onboarding, signedIn}
                          << QString::fromLatin1(route);
    };
    row("first run", false, false, false, "/consent");
    row("no consent, signed in", false, false, true, "/consent");
    row("no consent, slides seen", false, true, false, "/consent");
    row("no consent, slides seen, signed in", false, true, true, "/consent");
    // With consent, being signed in skips the slides even when they were never finished; otherwise
    // unfinished slides lead to /welcome.
    row("consent only", true, false, false, "/welcome");
    row("consent, signed in, slides never finished", true, false, true, "/home");
    row("consent, slides seen", true, true, false, "/home");
    row("everything done", true, true, true, "/home");
  }
  void splashChoosesFromTheFlags() {
    QFETCH(SplashSnapshot, snapshot);
    QFETCH(QString, route);
    QCOMPARE(splashDestinationRoute(splashDestinationFor(snapshot)), route);
  }

  // Start-up that ends after 200 ms still leaves the splash up for 1.5 s; start-up that takes
  // longer holds it until it ends. Either way the choice is logged and published once.
  void splashWaitsForStartUpAndItsShortestShowing_data() {
    QTest::addColumn<int>("startUpMs");
    QTest::addColumn<int>("decidedAtMs");
    // decidedAtMs is the larger of the start-up time and the 1.5 s shortest showing.
    QTest::newRow("fast start-up") << 200 << 1500;
    QTest::newRow("slow start-up") << 2600 << 2600;
  }
  void splashWaitsForStartUpAndItsShortestShowing() {
    QFETCH(int, startUpMs);
    QFETCH(int, decidedAtMs);
    FakeClock clock;
    Latch startUpEnds;
    int startUps = 0;
    SplashCubit splash(
        [&]() -> QCoro::Task<SplashSnapshot> {
          ++startUps;
          co_await qCoro(&startUpEnds, &Latch::released);
          co_return SplashSnapshot{true, false, false};
        },
        clock);
    // A fake-clock timer releases the latch at startUpMs, ending start-up in fake time.
    const auto endStartUpAt = clock.startTimer(std::chrono::milliseconds(startUpMs), false,
                                               [&] { startUpEnds.release(); });
    LogCatcher log;
    QSignalSpy published(&splash, &SplashCubit::routeChanged);

    splash.onInit();
    // A second onInit must not start a second start-up; startUps is checked to stay at one.
    splash.onInit();
    // Steps of at most 100 ms up to one ms before the decision, pumping events each time; e.g. for
    // 1500 ms the last step takes the clock from 1400 to 1499 ms and the route must still be
    // empty.
    for (int ms = 0; ms < decidedAtMs - 1; ms += 100) {
      clock.advance(std::min(100, decidedAtMs - 1 - ms) * 1ms);
      QCoreApplication::processEvents();
      QVERIFY2(splash.route().isEmpty(), qPrintable(u"decided at %1 ms"_qs.arg(ms)));
    }
    // This last millisecond reaches decidedAtMs, after which the route appears.
    clock.advance(1ms);
    QTRY_COMPARE(splash.route(), u"/welcome"_qs);
    QCOMPARE(splash.state().destinationName(), u"welcome"_qs);
    QCOMPARE(published.size(), 1);
    QCOMPARE(startUps, 1);
    // A snapshot with consent but neither slides nor sign-in leads to welcome, and the choice is
    // logged once.
    QCOMPARE(log.count(u"APD-1555: splash → SplashDestination.welcome"_qs), 1);
  }

  void consentAcceptStoresTracksAndPublishesOnce() {
    ConsentCubit consent(appState_, tracker_, legal_, false);
    QList<ConsentState> seen;
    connect(&consent, &ConsentCubit::stateChanged, this, [&] { seen.append(consent.state()); });
    // A second tap while the first is being stored is ignored.
    appState_.whileWriting = [&] {
      QVERIFY(consent.state().isAccepting);
      consent.accept();
    };

    consent.accept();
    // This tap after acceptance is ignored by the isAccepted guard.
    consent.accept();

    QCOMPARE(appState_.consentWrites, 1);
    QVERIFY(appState_.isConsentAccepted());
    QCOMPARE(tracker_.events, QList<AnalyticsEvent>{tracked("consent_accepted")});
    // Exactly two publications: accepting, then accepted.
    QCOMPARE(seen.size(), 2);
    QVERIFY(seen[0].isAccepting && !seen[0].isAccepted);
    QVERIFY(!seen[1].isAccepting && seen[1].isAccepted);
  }

  // The user is let on for this run; the next launch asks again.
  void consentThatCannotBeStoredStillLetsTheUserOn() {
    appState_.failWrites = true;
    ConsentCubit consent(appState_, tracker_, legal_, false);
    LogCatcher log;
    consent.accept();
    QVERIFY(consent.state().isAccepted);
    // The flag stays unstored while the holder's state says accepted.
    QVERIFY(!appState_.isConsentAccepted());
    QCOMPARE(log.count(u"Consent: not stored"_qs), 1);
  }

  void consentModesAndLegalLinks() {
    ConsentCubit firstRun(appState_, tracker_, legal_, false);
    ConsentCubit review(appState_, tracker_, legal_, true);
    QVERIFY(!firstRun.state().isReviewOnly);
    QVERIFY(review.state().isReviewOnly);
    QVERIFY(review.state().showsTermsOfUse && review.state().showsPrivacyPolicy);
    review.openTermsOfUse();
    review.openPrivacyPolicy();
    // Each call reaches the legal links; repeats are not collapsed.
    review.openPrivacyPolicy();
    QCOMPARE(legal_.termsOpened, 1);
    QCOMPARE(legal_.privacyOpened, 2);
  }

  void onboardingGoToIgnoresStepsOutsideTheSlides_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("trackedStep");
    QTest::newRow("second slide") << 1 << 1 << 2;
    QTest::newRow("last slide") << 2 << 2 << 3;
    // A trackedStep of 0 means nothing is published or tracked: the current slide and indices
    // outside 0 to 2 are ignored.
    QTest::newRow("the slide shown") << 0 << 0 << 0;
    QTest::newRow("past the end") << 3 << 0 << 0;
    QTest::newRow("before the start") << -1 << 0 << 0;
  }
  void onboardingGoToIgnoresStepsOutsideTheSlides() {
    QFETCH(int, step);
    QFETCH(int, shown);
    QFETCH(int, trackedStep);
    OnboardingCubit onboarding(appState_, tracker_);
    QSignalSpy published(&onboarding, &OnboardingCubit::stateChanged);
    onboarding.goTo(step);
    QCOMPARE(onboarding.state().step, shown);
    QCOMPARE(published.size(), trackedStep ? 1 : 0);
    const QList<AnalyticsEvent> events =
        trackedStep ? QList{tracked("onboarding_step", {{u"step"_qs, trackedStep}})}
                    : QList<AnalyticsEvent>{};
    QCOMPARE(tracker_.events, events);
  }

  void onboardingNextWalksTheSlidesThenFinishes() {
    OnboardingCubit onboarding(appState_, tracker_);
    // Two calls to next reach the last slide; the third finishes instead of moving past it.
    onboarding.next();
    onboarding.next();
    QCOMPARE(onboarding.state().step, 2);
    QVERIFY(!onboarding.state().isFinished());
    onboarding.next();
    QVERIFY(onboarding.state().isFinished());
    QCOMPARE(onboarding.state().exit, OnboardingExit::home);
    QCOMPARE(tracker_.names(), (QStringList{u"onboarding_step"_qs, u"onboarding_step"_qs,
                                            u"onboarding_finish"_qs}));
  }

  // The slide control completing while "Continue" is tapped ends onboarding once.
  void onboardingFinishesOnce() {
    OnboardingCubit onboarding(appState_, tracker_);
    // The event for reaching the last slide is cleared, so only the finish events are compared.
    onboarding.goTo(2);
    tracker_.events.clear();
    QSignalSpy published(&onboarding, &OnboardingCubit::stateChanged);
    onboarding.finish();
    // On the last slide next calls finish, which the exit already set turns away just like the
    // second finish call.
    onboarding.next();
    onboarding.finish();
    QCOMPARE(appState_.onboardingWrites, 1);
    QVERIFY(appState_.isOnboardingCompleted());
    QCOMPARE(tracker_.events,
             QList<AnalyticsEvent>{tracked("onboarding_finish", {{u"exit"_qs, u"home"_qs}})});
    QCOMPARE(published.size(), 1);
  }

  void onboardingThatCannotBeStoredStillGoesHome() {
    appState_.failWrites = true;
    OnboardingCubit onboarding(appState_, tracker_);
    LogCatcher log;
    // finish still sets the exit although the write failed, and the failure is logged.
    onboarding.finish();
    QVERIFY(onboarding.state().isFinished());
    QCOMPARE(log.count(u"Onboarding: not stored"_qs), 1);
  }
};

QTEST_GUILESS_MAIN(OnboardingCubitsTest)

#include "onboarding_cubits_test.moc"
