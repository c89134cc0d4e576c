/*
 * Drives the repository over a scripted platform and a fake clock. Each test starts dials, pushes
 * service states or sets the state the platform answers with, and advances clock_ to fire the
 * poll, silence and outcome timers. It then checks the returned results, the published statuses,
 * the platform's flush and connect counters, and the captured log lines. init builds the whole
 * object chain fresh and records every published connection. cleanup advances past every limit so
 * that no dial is left waiting, then destroys the objects in reverse order of construction.
 */
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "shared/data/services/preferences_service.h"
#include "shared/data/vpn2/vpn2_failures.h"
#include "shared/data/vpn2/vpn2_vpn_repository.h"
#include "testing/await_task.h"
#include "testing/fake_clock.h"
#include "testing/scripted_vpn_platform.h"
#include "vpn_client/vpn_platform_errors.h"

namespace {

using namespace std::chrono_literals;

// Global because Qt's message handler is a plain function; it is cleared in each init.
QStringList logLines;

// Replaces the default output, so every log line of a test is kept here for checks.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
  logLines.append(message);
}

}  // namespace

class Vpn2VpnRepositoryTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  FakeClock clock_;
  std::unique_ptr<ScriptedPlatform> platform_;
  std::unique_ptr<PreferencesService> preferences_;
  std::unique_ptr<Vpn2TunnelService> tunnel_;
  std::unique_ptr<Vpn2ServersRepository> servers_;
  std::unique_ptr<Vpn2VpnRepository> repository_;
  QList<VpnConnection> published_;

  // A state of the service, stamped `age` seconds before now.
  Vpn2State state(const QString& system, const QString& phase, qint64 age = 0,
                  std::optional<QString> outcome = std::nullopt) const {
    Vpn2State state;
    state.system = system;
    state.phase = phase;
    state.country = QStringLiteral("DE");
    // Example: age 600 stamps the state ten minutes back, far beyond the 2 s slack, so init's idle
    // state never counts as news about a dial.
    state.updatedAt = clock_.nowSeconds() - age;
    // Only a connected phase gets connectedAt, which connectionFor needs in order to fill the
    // connection's connect time.
    if (phase == u"connected") state.connectedAt = clock_.nowSeconds();
    if (outcome)
      state.failure =
          Vpn2Failure{*outcome, QStringLiteral("handshake"), QStringLiteral("no answer"), {}};
    return state;
  }

  static VpnServer germany() {
    return VpnServer{u"de"_qs, u"de"_qs, u"Germany"_qs, u""_qs, std::nullopt};
  }

  // Overrides id and country code so that two dials can target different countries.
  QCoro::Task<Result<>> dial(const QString& code = QStringLiteral("de")) {
    VpnServer server = germany();
    server.id = server.countryCode = code;
    return repository_->connect(false, VpnProtocol::automatic, server);
  }

  static void settle() {
    // A few passes let chained coroutine resumptions and queued calls run to completion.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  QList<VpnStatus> statuses() const {
    QList<VpnStatus> list;
    for (const VpnConnection& connection : published_) list.append(connection.status);
    return list;
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void init() {
    platform_ = std::make_unique<ScriptedPlatform>();
    platform_->current = state(QStringLiteral("disconnected"), QStringLiteral("idle"), 600);
    preferences_ = std::make_unique<PreferencesService>(dir_.filePath(QStringLiteral("prefs.ini")));
    tunnel_ = std::make_unique<Vpn2TunnelService>(*platform_, clock_);
    servers_ = std::make_unique<Vpn2ServersRepository>(*tunnel_, *preferences_);
    repository_ = std::make_unique<Vpn2VpnRepository>(*tunnel_, *servers_, clock_);
    published_.clear();
    repository_->watch().listen(
        this, [this](const VpnConnection& connection) { published_.append(connection); });
    logLines.clear();
    qInstallMessageHandler(captureLog);
  }

  void cleanup() {
    qInstallMessageHandler(nullptr);
    settle();
    // 200 s passes the 170 s outcome limit, so any dial still waiting is decided before teardown.
    clock_.advance(200s);  // every dial still waiting ends
    settle();
    repository_.reset();
    servers_.reset();
    tunnel_.reset();
    platform_.reset();
  }

  void upStateSucceedsAndFlushesOnce() {
    auto connecting = dial();
    settle();
    QCOMPARE(repository_->current().status, VpnStatus::connecting);
    platform_->push(state(QStringLiteral("connecting"), QStringLiteral("knocking")));
    platform_->push(state(QStringLiteral("connected"), QStringLiteral("connected")));
    settle();
    QVERIFY(connecting.isReady());
    QVERIFY(awaitTask(std::move(connecting)));
    QCOMPARE(repository_->current().status, VpnStatus::connected);
    QCOMPARE(repository_->current().server->country, u"Germany");
    QVERIFY(repository_->current().connectedAt);
    settle();
    QCOMPARE(platform_->flushes, 1);
    // No pending timers shows that the dial's poll, silence and outcome timers went away with it.
    QCOMPARE(clock_.pendingTimers(), 0);
  }

  void silenceFailsTheDialAfterFifteenSeconds() {
    auto connecting = dial();
    settle();
    // The polled idle state is 600 s old, so nothing counts as heard: 14 s leaves the dial open,
    // and the 15th second fails it.
    clock_.advance(14s);
    settle();
    QVERIFY(!connecting.isReady());
    clock_.advance(1s);
    settle();
    const Result<> result = awaitTask(std::move(connecting));
    QCOMPARE(result.error(),
             Failure(vpn2_failures::startFailed(u"no state from the tunnel holder"_qs)));
    QCOMPARE(repository_->current().status, VpnStatus::failed);
    QCOMPARE(repository_->current().failure, result.error());
  }

  void busyDialEndsAtTheOverallLimit() {
    auto connecting = dial();
    settle();
    // A busy state counts as heard, so only the 170 s overall limit can end the dial.
    platform_->push(state(QStringLiteral("connecting"), QStringLiteral("knocking")));
    settle();
    clock_.advance(169s);
    settle();
    QVERIFY(!connecting.isReady());
    clock_.advance(1s);
    settle();
    QCOMPARE(awaitTask(std::move(connecting)).error(), Failure(vpn2_failures::timedOut()));
  }

  void staleFailureDoesNotFailANewDial() {
    // Stamped 60 s back, the failure is stale, so neither the polls nor the push decide the dial.
    platform_->current = state(QStringLiteral("disconnected"), QStringLiteral("failed"), 60,
                               QStringLiteral("N_HANDSHAKE_TIMEOUT"));
    auto connecting = dial();
    settle();
    clock_.advance(4s);  // two polls see the old failure
    platform_->push(platform_->current);
    settle();
    QVERIFY(!connecting.isReady());
    platform_->push(state(QStringLiteral("connected"), QStringLiteral("connected")));
    settle();
    QVERIFY(awaitTask(std::move(connecting)));
  }

  void freshFailureFailsTheDial() {
    auto connecting = dial();
    settle();
    platform_->push(state(QStringLiteral("disconnected"), QStringLiteral("failed"), 0,
                          QStringLiteral("N_ALL_UDP_EXHAUSTED")));
    settle();
    const Result<> result = awaitTask(std::move(connecting));
    const auto* failure = std::get_if<TunnelFailure>(&result.error());
    QVERIFY(failure);
    QCOMPARE(failure->code, u"N_ALL_UDP_EXHAUSTED");
    QCOMPARE(statuses().last(), VpnStatus::failed);
  }

  void cancelledOutcomeNeverFailsADial() {
    auto connecting = dial();
    settle();
    platform_->push(state(QStringLiteral("disconnected"), QStringLiteral("failed"), 0,
                          QStringLiteral("C_CANCELLED")));
    settle();
    QVERIFY(!connecting.isReady());
    platform_->push(state(QStringLiteral("connected"), QStringLiteral("connected")));
    settle();
    QVERIFY(awaitTask(std::move(connecting)));

    // Once the dial is over, the same state ends the tunnel as a cancellation.
    platform_->push(state(QStringLiteral("disconnected"), QStringLiteral("failed"), 0,
                          QStringLiteral("C_CANCELLED")));
    settle();
    QCOMPARE(repository_->current().status, VpnStatus::failed);
    QVERIFY(isCancellation(*repository_->current().failure));
  }

  void disconnectDuringADialCancelsIt() {
    auto connecting = dial();
    settle();
    platform_->push(state(QStringLiteral("connecting"), QStringLiteral("knocking")));
    settle();
    QVERIFY(awaitTask(repository_->disconnect()));
    // Disconnected is published as soon as the stop returns. The dial itself ends at the next poll
    // as cancelled, with no failed status and no flush.
    QCOMPARE(repository_->current().status, VpnStatus::disconnected);
    clock_.advance(2s);  // the next poll ends the dial
    settle();
    QCOMPARE(awaitTask(std::move(connecting)).error(), Failure(CancelledFailure{u"cancelled"_qs}));
    QVERIFY(!statuses().contains(VpnStatus::failed));
    QCOMPARE(repository_->current().status, VpnStatus::disconnected);
    QCOMPARE(platform_->flushes, 0);
  }

  void newerConnectSupersedesTheFirst() {
    auto first = dial(QStringLiteral("de"));
    auto second = dial(QStringLiteral("fr"));
    settle();
    platform_->push(state(QStringLiteral("connected"), QStringLiteral("connected")));
    settle();
    QCOMPARE(awaitTask(std::move(first)).error(), Failure(CancelledFailure{u"cancelled"_qs}));
    QVERIFY(awaitTask(std::move(second)));
    QVERIFY(!statuses().contains(VpnStatus::failed));
    settle();
    QCOMPARE(platform_->flushes, 1);
    // Both dials reach the service, but only the latest one ends uncancelled and flushes.
    QCOMPARE(platform_->connects, 2);
  }

  void absentServiceFailsTheDial() {
    platform_->absent = true;
    // The service missing makes the start raise its not-ready error, which is mapped to a
    // serviceUnavailable tunnel failure.
    const Result<> result = awaitTask(dial());
    const auto* failure = std::get_if<TunnelFailure>(&result.error());
    QVERIFY(failure);
    QCOMPARE(failure->kind, TunnelFailureKind::serviceUnavailable);
    QCOMPARE(failure->message, u"tunnel holder not ready: serviceUnavailable");
    QCOMPARE(repository_->current().status, VpnStatus::failed);
  }

  void unrequestedStopIsExplainedOnce() {
    auto connecting = dial();
    platform_->push(state(QStringLiteral("connected"), QStringLiteral("connected")));
    settle();
    QVERIFY(awaitTask(std::move(connecting)));
    // Down without a stop being requested, so the extension status is asked for. It is not
    // disabled or needing approval, so disconnected is published and the explanation is logged
    // once.
    platform_->push(state(QStringLiteral("disconnected"), QStringLiteral("idle")));
    settle();
    QCOMPARE(repository_->current(), VpnConnection{});
    QCOMPARE(logLines.filter(u"W2W-1701"_qs).size(), 1);
  }

  void restoreAdoptsARunningTunnel() {
    // The adopted tunnel is published as connected, and the one flush comes from restore itself.
    platform_->current = state(QStringLiteral("connected"), QStringLiteral("connected"));
    awaitTask(repository_->restore());
    QCOMPARE(repository_->current().status, VpnStatus::connected);
    settle();
    QCOMPARE(platform_->flushes, 1);
    QVERIFY(logLines.contains(u"GGG -> VPN2: restore → system=connected phase=connected"_qs));
  }

  void restoreWithoutTheService() {
    platform_->absent = true;
    awaitTask(repository_->restore());
    QCOMPARE(repository_->current(), VpnConnection{});
    QVERIFY(logLines.contains(u"GGG -> VPN2: restore → no answer"_qs));
  }

  // A listener that retries at once on "failed" starts its dial only after the failed one
  // has ended, so each dial is numbered, ended and flushed on its own.
  void listenerRetryingAtOnceStartsAfterTheDialEnded() {
    // A flush count of 1 after the first dial shows that it ended as the latest dial before the
    // retry took the next number.
    std::optional<QCoro::Task<Result<>>> retry;
    repository_->watch().listen(this, [&](const VpnConnection& connection) {
      if (connection.status == VpnStatus::failed && !retry) retry.emplace(dial());
    });
    auto first = dial();
    settle();
    platform_->push(state(QStringLiteral("disconnected"), QStringLiteral("failed"), 0,
                          QStringLiteral("N_ALL_UDP_EXHAUSTED")));
    settle();
    QVERIFY(!awaitTask(std::move(first)));
    QVERIFY(retry);
    settle();
    QCOMPARE(platform_->flushes, 1);
    QCOMPARE(platform_->connects, 2);
    platform_->push(state(QStringLiteral("connected"), QStringLiteral("connected")));
    QVERIFY(awaitTask(std::move(*retry)));
    settle();
    QCOMPARE(platform_->flushes, 2);
  }

  // Nothing of a dial touches the repository once it is gone; the dial ends as cancelled
  // when its limits pass. (Run under AddressSanitizer, this catches any use after free.)
  void repositoryDestroyedDuringADial() {
    auto connecting = dial();
    settle();
    QCOMPARE(platform_->connects, 1);
    repository_.reset();
    // 90 ticks of 2 s each make 180 s, past the 170 s outcome limit, so whatever is still open of
    // the dial ends without the repository.
    for (int tick = 0; tick < 90; ++tick) {  // polls, the silence limit and the outcome limit
      clock_.advance(2s);
      settle();
    }
    QVERIFY(connecting.isReady());
    QCOMPARE(awaitTask(std::move(connecting)).error(), Failure(CancelledFailure{u"cancelled"_qs}));
  }

  void killSwitchWithoutTheServiceIsQuiet() {
    platform_->absent = true;
    // The absent service gives no refusal, so the call succeeds and logs nothing.
    QVERIFY(awaitTask(repository_->applyKillSwitch(true)));
    QVERIFY(logLines.isEmpty());
  }
};

QTEST_GUILESS_MAIN(Vpn2VpnRepositoryTest)
#include "vpn2_vpn_repository_test.moc"
