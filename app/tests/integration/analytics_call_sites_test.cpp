/*
 * Drives every event the app reports through the real service registry, with a scripted tunnel
 * platform and session repository under it, and checks what the lab's collector finally receives.
 * QtTest runs the private slots in declaration order. Each slot records the events it should cause
 * through expect or expectNamed, in the order it causes them. Nothing is sent while consent is
 * missing, so the last slot accepts consent and compares the whole collected stream with that
 * list: names, order and parameters, plus one client id matching the stored preference and one
 * session id.
 */
#include <QDateTime>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "analytics_lab.h"
#include "app/bootstrap.h"
#include "app/di/service_registry.h"
#include "core/utils/start_task.h"
#include "shared/data/services/legal_links_impl.h"
#include "shared/data/services/preference_keys.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

namespace {

// Start-up and the delayed flush run on real time, over real HTTPS, on a busy machine.
constexpr int kArrivalMs = 60000;

// The desktop's browser, as a list of what it was asked to open.
class RecordingLinks final : public ExternalLinks {
 public:
  // Each URL handed to open, in call order; the legal-links case counts them.
  QList<QUrl> opened;
  // Always reports success after recording the URL.
  bool open(const QUrl& uri) override {
    opened.append(uri);
    return true;
  }
};

// Builds a tunnel-service snapshot stamped with the current time. connectedAt is set only when
// phase is "connected", so a pushed connected state carries a start time and the "catalog", "idle"
// and "failed" states do not.
Vpn2State serviceState(const QString& system, const QString& phase, const QString& country = {}) {
  Vpn2State state;
  state.system = system;
  state.phase = phase;
  state.country = country;
  state.updatedAt = QDateTime::currentSecsSinceEpoch();
  if (phase == u"connected") state.connectedAt = QDateTime::currentSecsSinceEpoch();
  return state;
}

}  // namespace

// Every event the app reports today, caused the way a user causes it: through the app's own
// composition and state holders (over a scripted tunnel service and account), held back until
// consent and then collected by the lab's analytics collector.
class AnalyticsCallSitesTest : public QObject {
  Q_OBJECT

 private slots:
  // Brings the collector up first and fails the whole run if it cannot. The raw platform_ and
  // session_ pointers are taken before ownership moves into the registry, and they stay valid
  // until cleanupTestCase resets it.
  void initTestCase() {
    const auto up = lab_.up();
    QVERIFY2(up, qPrintable(up ? QString() : up.error()));

    auto platform = std::make_unique<ScriptedPlatform>();
    platform_ = platform.get();
    platform_->current = serviceState(u"disconnected"_qs, u"idle"_qs);
    auto session = std::make_unique<ScriptedSessionRepository>();
    session_ = session.get();
    registry_ = std::make_unique<ServiceRegistry>(
        std::move(platform), dir_.filePath(u"prefs.ini"_qs), std::move(session),
        std::make_unique<CountingLegalLinks>());
    // Points the registry's analytics at the lab collector; the check at the start of the last
    // slot requires that every event recorded before it is held back.
    registry_->useAnalyticsCollector(lab_.settings());
  }

  void cleanupTestCase() {
    // Tears down the registry, and with it the platform and session the raw pointers refer to,
    // before stopping the collector.
    registry_.reset();
    lab_.down();
  }

  void startUpReportsTheAppOpening() {
    bool ready = false;
    // Runs the real start-up sequence as a task; the callback fires with the splash snapshot once
    // it completes, and app_open is the one event expected from it.
    startTask(registry_.get(), u"test start-up"_qs, initializeServices(*registry_),
              [&ready](const SplashSnapshot&) { ready = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ready, kArrivalMs);
    expect(u"app_open"_qs, {});
  }

  void theConnectionControllerReportsTheTunnelsLife() {
    VpnConnectionCubit& connection = registry_->connection();
    // No server chosen is reported as "fastest", with is_switch expected false.
    connection.selectServer(std::nullopt);
    expect(u"server_selected"_qs, {{"server", "fastest"}, {"is_switch", false}});

    connection.connectToSelected();
    // Waits until the request reaches the scripted platform before pushing states, so the
    // connecting and connected snapshots answer that request.
    QTRY_COMPARE_WITH_TIMEOUT(platform_->connects, 1, kArrivalMs);
    platform_->push(serviceState(u"connecting"_qs, u"catalog"_qs));
    platform_->push(serviceState(u"connected"_qs, u"connected"_qs, u"DE"_qs));
    QTRY_COMPARE_WITH_TIMEOUT(connection.connection().status, VpnStatus::connected, kArrivalMs);
    // Invalid values: server, protocol and seconds are checked for presence only, not value.
    expectNamed(u"vpn_connect_start"_qs, {"server", "protocol"});
    expectNamed(u"vpn_connected"_qs, {"server", "protocol", "seconds"});

    connection.disconnect();
    // Any disconnect request counts; the idle snapshot then completes it, and vpn_disconnect must
    // carry duration_sec.
    QTRY_COMPARE_WITH_TIMEOUT(platform_->disconnects > 0, true, kArrivalMs);
    platform_->push(serviceState(u"disconnected"_qs, u"idle"_qs));
    QTRY_COMPARE_WITH_TIMEOUT(connection.connection().status, VpnStatus::disconnected, kArrivalMs);
    expectNamed(u"vpn_disconnect"_qs, {"duration_sec"});

    connection.connectToSelected();
    QTRY_COMPARE_WITH_TIMEOUT(platform_->connects, 2, kArrivalMs);
    // A second attempt ends in a failed state with a failure code. The expected reason is that
    // code prefixed with "tunnel_", and protocol must be present though its value is not checked.
    Vpn2State failed = serviceState(u"disconnected"_qs, u"failed"_qs);
    failed.failure = Vpn2Failure{u"N_ALL_UDP_EXHAUSTED"_qs, u"handshake"_qs, u"scripted"_qs, {}};
    platform_->push(failed);
    QTRY_COMPARE_WITH_TIMEOUT(connection.connection().status, VpnStatus::failed, kArrivalMs);
    expectNamed(u"vpn_connect_start"_qs, {"server", "protocol"});
    expect(u"vpn_connect_failed"_qs,
           {{"reason", "tunnel_N_ALL_UDP_EXHAUSTED"}, {"protocol", QVariant()}});
  }

  void theSignInScreensReportEachTryAndItsOutcome() {
    QObject screen;
    AuthHolders& holders = registry_->authHolders();

    LoginCubit* login = holders.login(&screen);
    login->emailChanged(u"someone@example.com"_qs);
    login->passwordChanged(u"a-long-password"_qs);
    // failNext fails only the next session call. Waiting for isSubmitting to clear keeps the
    // second submit after the first attempt has settled, and that second submit succeeds, for two
    // session calls in all.
    session_->failNext(u"unauthorized"_qs);
    login->submit();
    QTRY_COMPARE_WITH_TIMEOUT(login->state().isSubmitting, false, kArrivalMs);
    login->submit();
    QTRY_COMPARE_WITH_TIMEOUT(session_->callCount(), 2, kArrivalMs);
    expect(u"login_submit"_qs, {});
    expect(u"login_failed"_qs, {{"method", "password"}, {"reason", "unauthorized"}});
    expect(u"login_submit"_qs, {});
    expect(u"login"_qs, {{"method", "password"}});

    RegisterCubit* registration = holders.registration(&screen);
    registration->emailChanged(u"someone@example.com"_qs);
    registration->passwordChanged(u"a-long-password"_qs);
    registration->confirmChanged(u"a-long-password"_qs);
    // The repository's "emailTaken" must arrive as reason "email_taken". The two login calls and
    // the two registration calls bring the session count to 4, which is why the reset case waits
    // for 5 and then 6.
    session_->failNext(u"emailTaken"_qs);
    registration->submit();
    QTRY_COMPARE_WITH_TIMEOUT(registration->state().isSubmitting, false, kArrivalMs);
    registration->submit();
    QTRY_COMPARE_WITH_TIMEOUT(registration->state().isRegistered, true, kArrivalMs);
    expect(u"register_submit"_qs, {});
    expect(u"register_failed"_qs, {{"method", "password"}, {"reason", "email_taken"}});
    expect(u"register_submit"_qs, {});
    expect(u"register"_qs, {{"method", "password"}});

    ResetPasswordCubit* reset = holders.resetPassword(&screen, u"someone@example.com"_qs);
    session_->failNext(u"network"_qs);
    reset->submit();
    QTRY_COMPARE_WITH_TIMEOUT(session_->callCount(), 5, kArrivalMs);
    QTRY_COMPARE_WITH_TIMEOUT(reset->state().isSending, false, kArrivalMs);
    reset->submit();
    QTRY_COMPARE_WITH_TIMEOUT(session_->callCount(), 6, kArrivalMs);
    expect(u"password_reset_failed"_qs, {{"reason", "network"}});
    expect(u"password_reset_sent"_qs, {});

    // An empty token fails as no_token without a session call: the count must reach 7 only with
    // the refused token, and failNext is armed after this call so it is still unused.
    holders.magicLink(&screen, QString())->onInit();
    expect(u"magic_link_failed"_qs, {{"reason", "no_token"}});
    session_->failNext(u"unknown"_qs);
    holders.magicLink(&screen, u"a-refused-token"_qs)->onInit();
    QTRY_COMPARE_WITH_TIMEOUT(session_->callCount(), 7, kArrivalMs);
    expect(u"magic_link_failed"_qs, {{"reason", "unknown"}});
    holders.magicLink(&screen, u"a-good-token"_qs)->onInit();
    QTRY_COMPARE_WITH_TIMEOUT(session_->callCount(), 8, kArrivalMs);
    expect(u"login"_qs, {{"method", "link"}});
  }

  void theAccountReportsLogOutAndAnEndedSession() {
    bool done = false;
    startTask(registry_.get(), u"sign out"_qs, registry_->account().signOut(),
              [&done] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, kArrivalMs);
    expect(u"logout"_qs, {});

    // An end pushed from the session repository, not asked for by the user, must reach the account
    // state and report reason expired.
    session_->endSession(SessionEndReason::expired);
    QTRY_VERIFY_WITH_TIMEOUT(registry_->account().state().sessionEnded.has_value(), kArrivalMs);
    expect(u"session_ended"_qs, {{"reason", "expired"}});
  }

  void theLegalLinksReportWhichPageOpened() {
    RecordingLinks browser;
    // Built directly over the registry's analytics, so its events join the same held queue as the
    // rest; the recording browser shows that each of the three calls also opened a page.
    LegalLinksImpl legal(u"https://www.example.com"_qs, registry_->analytics(), browser);
    legal.openTermsOfUse();
    legal.openPrivacyPolicy();
    legal.openWebsite();
    QCOMPARE(browser.opened.size(), 3);
    expect(u"legal_open"_qs, {{"document", "terms"}});
    expect(u"legal_open"_qs, {{"document", "privacy"}});
    expect(u"legal_open"_qs, {{"document", "website"}});
  }

  // Runs last: until now the user had not accepted the data terms.
  void everythingWaitsForConsentAndThenArrivesAsReported() {
    // Not one request may have reached the collector yet, across every event recorded above.
    QVERIFY(lab_.requests().isEmpty());

    QVERIFY(registry_->appState().acceptConsent());
    QStringList names;
    for (const Expected& event : expected_) names.append(event.name);
    // Waits for at least as many collected events as expected, then requires the exact sequence,
    // printing what arrived on failure.
    QTRY_VERIFY_WITH_TIMEOUT(collectedNames().size() >= names.size(), kArrivalMs);
    QVERIFY2(collectedNames() == names, qPrintable(collectedNames().join(u' ')));
    QVERIFY(lab_.requests(u"rejected"_qs).isEmpty());

    const QList<QJsonObject> events = lab_.collectedEvents();
    QSet<QString> clientIds;
    QSet<qint64> sessionIds;
    // Names already match in order, so index i pairs each collected event with its expectation.
    for (qsizetype i = 0; i < events.size(); ++i) {
      const QJsonObject params = events[i][u"params"].toObject();
      QCOMPARE(events[i][u"name"].toString(), expected_[i].name);
      for (auto it = expected_[i].params.cbegin(); it != expected_[i].params.cend(); ++it) {
        QVERIFY2(params.contains(it.key()), qPrintable(expected_[i].name + u' ' + it.key()));
        if (it.value().isValid()) {
          QCOMPARE(params[it.key()].toVariant(), it.value());
        }
      }
      // Exactly the expected keys plus two that every event gains, session_id among them; a
      // login_failed event, for example, must have 2 + 2 = 4 parameters.
      QCOMPARE(params.size(), expected_[i].params.size() + 2);
      sessionIds.insert(params[u"session_id"].toInteger());
      // Nothing personal travels: the forms' e-mail address never becomes a value.
      for (const QJsonValue& value : params) QVERIFY(!value.toString().contains(u'@'));
    }
    // Every accepted request must carry these same two user properties.
    for (const QJsonObject& request : lab_.requests(u"accepted"_qs)) {
      clientIds.insert(request[u"client_id"].toString());
      QCOMPARE(request[u"user_properties"].toObject(),
               (QJsonObject{{"flavor", QJsonObject{{"value", "prod"}}},
                            {"app_platform", QJsonObject{{"value", "linux"}}}}));
    }
    QCOMPARE(clientIds.size(), 1);
    // The single client id is the one stored in preferences.
    QCOMPARE(*clientIds.begin(),
             registry_->preferences().getString(preference_keys::analyticsClientId));
    // One session id, a seconds-since-epoch value within an hour of now.
    QCOMPARE(sessionIds.size(), 1);
    QVERIFY(qAbs(*sessionIds.begin() - QDateTime::currentSecsSinceEpoch()) < 3600);
  }

 private:
  // One entry per event a slot caused, appended in causing order; the last slot compares the list
  // position by position.
  struct Expected {
    QString name;
    // Each parameter the event carries; an invalid value only says that it is there.
    QVariantMap params;
  };

  // Names of all accepted events, in the order the collector took them.
  QStringList collectedNames() const {
    QStringList names;
    for (const QJsonObject& event : lab_.collectedEvents()) names.append(event[u"name"].toString());
    return names;
  }

  void expect(const QString& name, const QVariantMap& params) { expected_.append({name, params}); }
  // Adds the keys with invalid values, so only their presence is checked.
  void expectNamed(const QString& name, const QStringList& keys) {
    QVariantMap params;
    for (const QString& key : keys) params.insert(key, QVariant());
    expected_.append({name, params});
  }

  // Collector under the lab prefix "ans"; dir_ holds prefs.ini for the whole run.
  AnalyticsLab lab_{u"ans"_qs};
  QTemporaryDir dir_;
  // Both owned by registry_ and set in initTestCase.
  ScriptedPlatform* platform_ = nullptr;
  ScriptedSessionRepository* session_ = nullptr;
  std::unique_ptr<ServiceRegistry> registry_;
  QList<Expected> expected_;
};

// The slots run in declaration order, which the consent slot depends on by being declared last.
QTEST_MAIN(AnalyticsCallSitesTest)
#include "analytics_call_sites_test.moc"
