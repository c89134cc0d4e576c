// The app's VPN side against the real tunnel service in a namespace of its own: the socket
// client, platform and repositories the app runs, pointed at the sandbox's socket.
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <tuple>

#include "sandboxed_service.h"
#include "shared/data/services/preferences_service.h"
#include "shared/data/vpn2/vpn2_servers_repository.h"
#include "shared/data/vpn2/vpn2_tunnel_service.h"
#include "shared/data/vpn2/vpn2_vpn_repository.h"
#include "testing/await_task.h"
#include "vpn_client/service_vpn_platform.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectToGermany = R"({"cmd":"connect","args":{"country":"DE"}})";
// The platform renews a lost subscription every 2 s; timers may fire a little early.
constexpr qint64 kShortestRetryGapMs = 1800;
// How late a due timer may run on a loaded machine.
constexpr qint64 kLateTimerMs = 1000;

QStringList logLines;
QtMessageHandler consoleLog = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  logLines.append(message);
  if (consoleLog) consoleLog(type, context, message);
}

qsizetype countLogged(const QString& prefix) {
  return std::ranges::count_if(logLines,
                               [&](const QString& line) { return line.startsWith(prefix); });
}

QString whyNot(const std::expected<void, QString>& outcome) {
  return outcome ? QString() : outcome.error();
}

// What the platform publishes each time its subscription ends: the state of an empty record.
bool isPlaceholder(const Vpn2State& state) {
  return state == Vpn2State::fromEvent(ServiceVpnPlatform::wrapState(QJsonValue())).value();
}

// The sandbox has no control plane for the service to refresh its catalog from, so the
// refreshes the app asks for become reads of the catalog the service holds, until a test
// lets them through to see the service's own answer.
class HeldCatalogPlatform final : public ServiceVpnPlatform {
 public:
  using ServiceVpnPlatform::ServiceVpnPlatform;

  bool passRefresh = false;

  QCoro::Task<Vpn2Catalog> vpn2Catalog(int refresh, std::chrono::milliseconds limit) override {
    return ServiceVpnPlatform::vpn2Catalog(passRefresh ? refresh : 0, limit);
  }
};

// Every state the stream delivers, with the time it arrived.
class StateRecorder : public QObject {
 public:
  struct Arrival {
    Vpn2State state;
    qint64 atMs;
  };

  explicit StateRecorder(Vpn2StateStream& stream) {
    clock_.start();
    stream.listen(this, [this](const Vpn2State& state) {
      arrivals.append({state, clock_.elapsed()});
    });
  }

  qint64 nowMs() const { return clock_.elapsed(); }

  // The index of the first arrival from `from` on that matches, waiting up to `limitMs`;
  // -1 when none came.
  qsizetype waitFor(qsizetype from, const std::function<bool(const Vpn2State&)>& matches,
                    int limitMs) {
    qsizetype found = -1;
    const auto arrived = [&] {
      for (qsizetype i = from; i < arrivals.size() && found < 0; ++i) {
        if (matches(arrivals[i].state)) found = i;
      }
      return found >= 0;
    };
    return QTest::qWaitFor(arrived, limitMs) ? found : -1;
  }

  QList<Arrival> arrivals;

 private:
  QElapsedTimer clock_;
};

using ServerRow = std::tuple<QString, QString, QString>;  // id, country, city

QList<ServerRow> rowsOf(const QList<VpnServer>& servers) {
  QList<ServerRow> rows;
  for (const VpnServer& server : servers) rows.append({server.id, server.country, server.city});
  return rows;
}

}  // namespace

class ServiceIntegrationTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  SystemClock clock_;
  std::unique_ptr<SandboxedService> service_;
  std::unique_ptr<HeldCatalogPlatform> platform_;
  std::unique_ptr<Vpn2TunnelService> tunnel_;
  std::unique_ptr<PreferencesService> preferences_;
  std::unique_ptr<Vpn2ServersRepository> servers_;

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The saved log tail lands under the temporary directory; keep it inside the test's own.
    qputenv("TMPDIR", dir_.path().toUtf8());
    consoleLog = qInstallMessageHandler(captureLog);
  }
  void cleanupTestCase() { qInstallMessageHandler(consoleLog); }

  void init() {
    QVERIFY(dir_.isValid());
    logLines.clear();
    QFile::remove(dir_.filePath(QStringLiteral("preferences.ini")));
    service_ = std::make_unique<SandboxedService>();
    platform_ = std::make_unique<HeldCatalogPlatform>(UnixSocketTransport(service_->socketPath()));
    tunnel_ = std::make_unique<Vpn2TunnelService>(*platform_, clock_);
    preferences_ =
        std::make_unique<PreferencesService>(dir_.filePath(QStringLiteral("preferences.ini")));
    servers_ = std::make_unique<Vpn2ServersRepository>(*tunnel_, *preferences_);
  }

  void cleanup() {
    servers_.reset();
    preferences_.reset();
    tunnel_.reset();
    platform_.reset();
    service_.reset();
  }

  void restoreReadsTheService_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("country");

    QTest::newRow("absent") << false << false << u"GGG -> VPN2: restore → no answer"_qs
                            << u"disconnected"_qs << QString();
    QTest::newRow("idle") << true << false
                          << u"GGG -> VPN2: restore → system=disconnected phase=idle"_qs
                          << u"disconnected"_qs << QString();
    QTest::newRow("connect in progress")
        << true << true << u"GGG -> VPN2: restore → system=connecting phase=catalog"_qs
        << u"connecting"_qs << u"Germany"_qs;
  }

  void restoreReadsTheService() {
    QFETCH(bool, running);
    QFETCH(bool, connecting);
    QFETCH(QString, logged);
    QFETCH(QString, status);
    QFETCH(QString, country);

    std::unique_ptr<QLocalSocket> connect;
    if (running) {
      const auto started = service_->start();
      QVERIFY2(started, qPrintable(whyNot(started)));
    }
    if (connecting) {
      connect = service_->send(kConnectToGermany);
      QVERIFY(connect);
      QVERIFY(service_->reachesPhase(QStringLiteral("catalog")));
    }

    Vpn2VpnRepository repository(*tunnel_, *servers_, clock_);
    awaitTask(repository.restore());
    QVERIFY2(logLines.contains(logged), qPrintable(logLines.join(u'\n')));
    QCOMPARE(vpnStatusName(repository.current().status), status);
    QCOMPARE(repository.current().server.has_value(), !country.isEmpty());
    if (!country.isEmpty()) QCOMPARE(repository.current().server->country, country);

    // Restore asks for one telemetry flush and does not wait for it.
    const QString flushed = QStringLiteral("GGG -> VPN2: telemetry flush sent=");
    QVERIFY(QTest::qWaitFor([&] { return countLogged(flushed) > 0; }, 10'000));
    QCOMPARE(countLogged(flushed), 1);
  }

  void serversComeFromTheServiceCatalog() {
    const auto sealed = sealLabCatalog(QDateTime::currentSecsSinceEpoch() + 86400);
    QVERIFY2(sealed, qPrintable(sealed ? QString() : sealed.error()));
    const auto placed = service_->placeCatalog(*sealed);
    QVERIFY2(placed, qPrintable(whyNot(placed)));
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));

    const auto servers = awaitTask(servers_->fetchServers());
    QVERIFY2(servers, qPrintable(servers ? QString() : failureReason(servers.error())));
    QCOMPARE(rowsOf(*servers), (QList<ServerRow>{{u"de"_qs, u"Germany"_qs, u"Berlin, Frankfurt"_qs},
                                                 {u"nl"_qs, u"Netherlands"_qs, QString()},
                                                 {u"ch"_qs, u"Switzerland"_qs, u"Zurich"_qs}}));
    QCOMPARE(servers_->serverFor(QStringLiteral("DE"), QStringLiteral("Berlin"))->city,
             u"Berlin, Frankfurt");

    // The service cannot reach its API here: a forced refresh is answered from
    // the catalog it holds, and the list stays.
    platform_->passRefresh = true;
    const auto kept = awaitTask(servers_->fetchServers(true));
    QVERIFY(kept);
    QCOMPARE(rowsOf(*kept), rowsOf(*servers));
    QVERIFY2(service_->log().contains(u"→ staying on cached v3"_qs), qPrintable(service_->log()));
  }

  void aServiceWithoutCatalogOffersNoServers() {
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    const auto servers = awaitTask(servers_->fetchServers());
    QVERIFY(!servers);
    QCOMPARE(servers.error(),
             Failure(PlatformFailure{u"no VPN2 catalog: no catalog"_qs, u"A_CATALOG"_qs}));
  }

  void theSavedLogTailIsTheServiceLog() {
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    const auto path = awaitTask(platform_->vpn2LogPath(std::chrono::seconds(30)));
    QVERIFY(path);
    QFile saved(*path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString tail = QString::fromUtf8(saved.readAll());
    QVERIFY2(tail.contains(u"W2V-188: service starting"), qPrintable(tail));
    // The service goes on writing after the call; what was saved is where its log began.
    QVERIFY(service_->log().startsWith(tail));
  }

  void stateStreamSurvivesARestart() {
    auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    StateRecorder recorder(platform_->vpn2States());

    // Live on the first service: a connect's progress comes through.
    awaitTask(platform_->vpn2Connect(QStringLiteral("DE"), false, {}));
    const auto connecting = [](const Vpn2State& state) {
      return state.phase == u"catalog" && state.country == u"DE" && state.system == u"connecting";
    };
    QVERIFY(recorder.waitFor(0, connecting, 10'000) >= 0);

    // Stopped: one placeholder idle state before any retry is due, then one per retry.
    QCOMPARE(service_->stop(), 0);
    const qsizetype stoppedAt = recorder.arrivals.size();
    const qsizetype ended = recorder.waitFor(stoppedAt, isPlaceholder, 2000);
    QVERIFY(ended >= 0);
    QCOMPARE(recorder.arrivals[ended].state.system, u"disconnected");
    QTest::qWait(2500);
    const QList<StateRecorder::Arrival> outage = recorder.arrivals.mid(ended);
    QVERIFY2(outage.size() >= 2, "no retry while the service was away");
    for (qsizetype i = 0; i < outage.size(); ++i) {
      QVERIFY(isPlaceholder(outage[i].state));
      if (i > 0) QVERIFY(outage[i].atMs - outage[i - 1].atMs >= kShortestRetryGapMs);
    }

    // A new service, already busy with a connect of its own before the app can look: the
    // renewed subscription starts with that state, not with a stale one.
    started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    const qint64 returnedMs = recorder.nowMs();
    const auto connect = service_->send(kConnectToGermany);
    QVERIFY(connect);
    QVERIFY(service_->reachesPhase(QStringLiteral("catalog")));
    const qsizetype back = recorder.arrivals.size();
    const auto fromService = [](const Vpn2State& state) { return !isPlaceholder(state); };
    const qsizetype first = recorder.waitFor(back, fromService, 5000);
    QVERIFY2(first >= 0, "the stream did not resubscribe");
    QVERIFY(connecting(recorder.arrivals[first].state));
    QVERIFY(recorder.arrivals[first].atMs - returnedMs <= 2000 + kLateTimerMs);

    // And it stays live: a disconnect from the app shows up as the service publishes it.
    awaitTask(platform_->vpn2Disconnect(false, QStringLiteral("user")));
    const auto idleAgain = [](const Vpn2State& state) {
      return state.phase == u"idle" && !isPlaceholder(state);
    };
    QVERIFY(recorder.waitFor(first, idleAgain, 10'000) >= 0);
  }
};

QTEST_GUILESS_MAIN(ServiceIntegrationTest)
#include "service_integration_test.moc"
