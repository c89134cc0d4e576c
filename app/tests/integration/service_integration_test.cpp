// The app's VPN side against the real tunnel service in the lab's client namespace: the socket
// client, platform and repositories the app runs, pointed at the sandbox's socket, while the
// service refreshes its catalog from the lab API and brings real tunnels up to the lab's nodes.
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <tuple>

#include "lab_helper.h"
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
// A connect answers once it is over; in the lab that takes about a second.
constexpr int kConnectMs = 90'000;
constexpr auto kDialLimit = 90s;
// Holds a connect in the phase "access" while a test looks at it.
constexpr auto kHoldAccess = R"({"delay":{"/v1/access":5}})";
// The phases of a connect that succeeds, as the service publishes them.
const QStringList kConnectPhases{u"catalog"_qs,  u"access"_qs,    u"knocking"_qs,
                                 u"starting"_qs, u"verifying"_qs, u"connected"_qs};
// The platform renews a lost subscription every 2 s; timers may fire a little early.
constexpr qint64 kShortestRetryGapMs = 1800;
constexpr qint64 kRetryGapMs = 2000;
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

bool anyState(const Vpn2State&) { return true; }

bool isConnectedToGermany(const Vpn2State& state) {
  return state.isUp() && state.phase == u"connected" && state.country == u"DE";
}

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

  // The phases of the arrivals in [from, to), without repeats of the same phase in a row.
  QStringList phases(qsizetype from, qsizetype to) const {
    QStringList seen;
    for (qsizetype i = from; i < to; ++i) {
      if (seen.isEmpty() || seen.last() != arrivals[i].state.phase)
        seen.append(arrivals[i].state.phase);
    }
    return seen;
  }

  QList<Arrival> arrivals;

 private:
  QElapsedTimer clock_;
};

// Every connection a repository publishes.
class ConnectionRecorder : public QObject {
 public:
  explicit ConnectionRecorder(VpnConnectionStream& stream) {
    stream.listen(this, [this](const VpnConnection& connection) { published.append(connection); });
  }

  // The statuses published, without repeats of the same status in a row.
  QStringList statuses() const {
    QStringList seen;
    for (const VpnConnection& connection : published) {
      const QString name = vpnStatusName(connection.status);
      if (seen.isEmpty() || seen.last() != name) seen.append(name);
    }
    return seen;
  }

  QList<VpnConnection> published;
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
  // One lab for the whole program: bringing it up takes seconds, a test only needs a
  // service of its own in its client namespace.
  LabNetwork lab_{QStringLiteral("ai")};
  QTemporaryDir dir_;
  SystemClock clock_;
  std::unique_ptr<SandboxedService> service_;
  std::unique_ptr<ServiceVpnPlatform> platform_;
  std::unique_ptr<Vpn2TunnelService> tunnel_;
  std::unique_ptr<PreferencesService> preferences_;
  std::unique_ptr<Vpn2ServersRepository> servers_;

  QJsonObject serviceState() {
    return service_->call(R"({"cmd":"state"})").value(QStringLiteral("result")).toObject();
  }

  bool hasTunnelInterface() const {
    return lab_
        .inClient({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("show"),
                   QStringLiteral("orvane0")})
        .has_value();
  }

  // The lab as `up` left it: no blocks, no API faults.
  std::expected<void, QString> resetLab() {
    if (auto net = lab_.resetNetwork(); !net) return std::unexpected(net.error());
    if (auto faults = lab_.admin(QStringLiteral("POST"), QStringLiteral("/reset-faults")); !faults)
      return std::unexpected(faults.error());
    return {};
  }

  // The router drops the client's TCP to the API host.
  std::expected<void, QString> blockTheAPI() {
    if (auto blocked = lab_.block(QStringLiteral("tcp"), QStringLiteral("api")); !blocked)
      return std::unexpected(blocked.error());
    return {};
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The saved log tail and the service's roots land under the temporary directory; keep
    // them inside the test's own.
    qputenv("TMPDIR", dir_.path().toUtf8());
    consoleLog = qInstallMessageHandler(captureLog);
    const auto up = lab_.up();
    QVERIFY2(up, qPrintable(whyNot(up)));
  }

  void cleanupTestCase() {
    lab_.down();
    qInstallMessageHandler(consoleLog);
  }

  void init() {
    QVERIFY(dir_.isValid());
    logLines.clear();
    QFile::remove(dir_.filePath(QStringLiteral("preferences.ini")));
    const auto reset = resetLab();
    QVERIFY2(reset, qPrintable(whyNot(reset)));
    service_ = std::make_unique<SandboxedService>(lab_);
    platform_ = std::make_unique<ServiceVpnPlatform>(UnixSocketTransport(service_->socketPath()));
    tunnel_ = std::make_unique<Vpn2TunnelService>(*platform_, clock_);
    preferences_ =
        std::make_unique<PreferencesService>(dir_.filePath(QStringLiteral("preferences.ini")));
    servers_ = std::make_unique<Vpn2ServersRepository>(*tunnel_, *preferences_);
  }

  // The service goes down the way a host stops it, taking its tunnel along; the next test's
  // service starts in a client namespace without one.
  void cleanup() {
    servers_.reset();
    preferences_.reset();
    tunnel_.reset();
    platform_.reset();
    if (!service_) return;
    if (QTest::currentTestFailed()) qWarning().noquote() << "service log:\n" << service_->log();
    service_->stop();
    service_.reset();
    QVERIFY2(!hasTunnelInterface(), "the stopped service left orvane0 behind");
  }

  void restoreReadsTheService_data() {
    QTest::addColumn<QString>("held");  // the phase the service is held in; "" not running
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("country");

    QTest::newRow("absent") << QString() << u"GGG -> VPN2: restore → no answer"_qs
                            << u"disconnected"_qs << QString();
    QTest::newRow("idle") << u"idle"_qs
                          << u"GGG -> VPN2: restore → system=disconnected phase=idle"_qs
                          << u"disconnected"_qs << QString();
    QTest::newRow("connect in progress")
        << u"access"_qs << u"GGG -> VPN2: restore → system=connecting phase=access"_qs
        << u"connecting"_qs << u"Germany"_qs;
    QTest::newRow("connected") << u"connected"_qs
                               << u"GGG -> VPN2: restore → system=connected phase=connected"_qs
                               << u"connected"_qs << u"Germany"_qs;
  }

  void restoreReadsTheService() {
    QFETCH(QString, held);
    QFETCH(QString, logged);
    QFETCH(QString, status);
    QFETCH(QString, country);

    std::unique_ptr<QLocalSocket> connect;
    if (!held.isEmpty()) {
      const auto started = service_->start();
      QVERIFY2(started, qPrintable(whyNot(started)));
    }
    if (held == u"access") {
      const auto holding =
          lab_.admin(QStringLiteral("POST"), QStringLiteral("/faults"), kHoldAccess);
      QVERIFY2(holding, qPrintable(holding ? QString() : holding.error()));
      connect = service_->send(kConnectToGermany);
      QVERIFY(connect);
      QVERIFY(service_->reachesPhase(held));
    }
    if (held == u"connected") {
      const QJsonObject answer = service_->call(kConnectToGermany, kConnectMs);
      QVERIFY2(answer[u"result"_qs][u"ok"_qs] == true, QJsonDocument(answer).toJson().constData());
    }

    Vpn2VpnRepository repository(*tunnel_, *servers_, clock_);
    awaitTask(repository.restore());
    QVERIFY2(logLines.contains(logged), qPrintable(logLines.join(u'\n')));
    QCOMPARE(vpnStatusName(repository.current().status), status);
    QCOMPARE(repository.current().server.has_value(), !country.isEmpty());
    if (!country.isEmpty()) QCOMPARE(repository.current().server->country, country);
    if (held == u"connected") {
      const qint64 connectedAt = serviceState()[u"connected_at"_qs].toInteger();
      QVERIFY(connectedAt > 0);
      QCOMPARE(repository.current().connectedAt, QDateTime::fromSecsSinceEpoch(connectedAt));
    }

    // Restore asks for one telemetry flush and does not wait for it.
    const QString flushed = QStringLiteral("GGG -> VPN2: telemetry flush sent=");
    QVERIFY(QTest::qWaitFor([&] { return countLogged(flushed) > 0; }, 10'000));
    QCOMPARE(countLogged(flushed), 1);
  }

  // The app's own dial: the service's real connect decides it, and the app's disconnect
  // takes the tunnel and its resolver change away again.
  void aDialThroughTheRepository() {
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    const QByteArray resolverBefore = service_->resolverFile();
    Vpn2VpnRepository repository(*tunnel_, *servers_, clock_);
    ConnectionRecorder recorder(repository.watch());

    const auto dialled = awaitTask(
        repository.connect(false, VpnProtocol::automatic, servers_->serverFor(u"DE"_qs, QString())),
        kDialLimit);
    QVERIFY2(dialled, qPrintable(dialled ? QString() : failureText(dialled.error())));
    QCOMPARE(vpnStatusName(repository.current().status), u"connected");
    QCOMPARE(repository.current().server->country, u"Germany");
    QVERIFY(repository.current().connectedAt.has_value());
    const QJsonObject state = serviceState();
    QCOMPARE(state[u"phase"_qs].toString(), u"connected");
    QCOMPARE(state[u"country"_qs].toString(), u"DE");
    QVERIFY(hasTunnelInterface());
    QVERIFY(service_->resolverFile() != resolverBefore);

    const auto stopped = awaitTask(repository.disconnect());
    QVERIFY2(stopped, qPrintable(stopped ? QString() : failureText(stopped.error())));
    QCOMPARE(repository.current(), VpnConnection{});
    QCOMPARE(serviceState()[u"phase"_qs].toString(), u"idle");
    QVERIFY2(!hasTunnelInterface(), "the disconnect left orvane0 behind");
    QCOMPARE(service_->resolverFile(), resolverBefore);
    QVERIFY(QTest::qWaitFor([&] { return recorder.published.size() >= 3; }, 5000));
    QCOMPARE(recorder.statuses(),
             (QStringList{u"connecting"_qs, u"connected"_qs, u"disconnected"_qs}));
  }

  // A dial the service refuses reports the service's own outcome, stage and attempt.
  void aFailedDialCarriesTheServicesOutcome() {
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    Vpn2VpnRepository repository(*tunnel_, *servers_, clock_);

    const auto dialled = awaitTask(
        repository.connect(false, VpnProtocol::automatic, servers_->serverFor(u"XX"_qs, {})),
        kDialLimit);
    QVERIFY(!dialled);
    const auto* failure = std::get_if<TunnelFailure>(&dialled.error());
    QVERIFY2(failure, qPrintable(failureText(dialled.error())));
    const QJsonObject state = serviceState();
    QCOMPARE(state[u"phase"_qs].toString(), u"failed");
    QCOMPARE(failure->code, u"C_CONFIG_INVALID");
    QVERIFY2(failure->message.startsWith(u"node: "), qPrintable(failure->message));
    QCOMPARE(failure->attemptId, state[u"attempt_id"_qs].toString());
    QVERIFY(!failure->attemptId.isEmpty());
    QCOMPARE(vpnStatusName(repository.current().status), u"failed");
    QVERIFY(!hasTunnelInterface());
  }

  // A tunnel another client of the service brought up is shown as the app's own; when that
  // client takes it down again, the app shows a plain disconnect, not a failure.
  void aTunnelStartedElsewhereIsAdopted() {
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    Vpn2VpnRepository repository(*tunnel_, *servers_, clock_);
    ConnectionRecorder recorder(repository.watch());
    // The app is watching before the other client starts.
    StateRecorder states(platform_->vpn2States());
    QVERIFY(states.waitFor(0, anyState, 5000) >= 0);

    const QJsonObject answer = service_->call(kConnectToGermany, kConnectMs);
    QVERIFY2(answer[u"result"_qs][u"ok"_qs] == true, QJsonDocument(answer).toJson().constData());
    QVERIFY(QTest::qWaitFor([&] { return repository.current().status == VpnStatus::connected; },
                            10'000));
    QCOMPARE(repository.current().server->country, u"Germany");
    QCOMPARE(repository.current().connectedAt,
             QDateTime::fromSecsSinceEpoch(serviceState()[u"connected_at"_qs].toInteger()));

    QVERIFY(service_->call(R"({"cmd":"disconnect"})")[u"ok"_qs].toBool());
    QVERIFY(QTest::qWaitFor([&] { return repository.current().status == VpnStatus::disconnected; },
                            10'000));
    QCOMPARE(repository.current(), VpnConnection{});
    QVERIFY(!recorder.statuses().contains(u"failed"_qs));
    QVERIFY2(logLines.contains(u"GGG -> W2W-1701: tunnel stopped without a request → extension "
                               u"status=notNeeded"_qs),
             qPrintable(logLines.join(u'\n')));
  }

  void serversComeFromTheServiceCatalog() {
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));

    // The service fetches the lab's catalog from the lab API.
    const auto servers = awaitTask(servers_->fetchServers(true), 60s);
    QVERIFY2(servers, qPrintable(servers ? QString() : failureReason(servers.error())));
    QCOMPARE(rowsOf(*servers),
             (QList<ServerRow>{{u"de"_qs, u"Germany"_qs, u"Berlin, Frankfurt"_qs},
                               {u"nl"_qs, u"Netherlands"_qs, u"Amsterdam"_qs},
                               {u"ch"_qs, u"Switzerland"_qs, u"Geneva, Zurich"_qs}}));
    QCOMPARE(servers_->serverFor(QStringLiteral("DE"), QStringLiteral("Berlin"))->city,
             u"Berlin, Frankfurt");

    // With the API out of reach, a forced refresh is answered from the catalog the service
    // holds, and the list stays.
    const auto blocked = blockTheAPI();
    QVERIFY2(blocked, qPrintable(whyNot(blocked)));
    const auto kept = awaitTask(servers_->fetchServers(true), 60s);
    QVERIFY(kept);
    QCOMPARE(rowsOf(*kept), rowsOf(*servers));
    QVERIFY2(service_->log().contains(u"→ staying on cached v"_qs), qPrintable(service_->log()));
  }

  // A service that holds no catalog and cannot reach its API to fetch one.
  void aServiceWithoutCatalogOffersNoServers() {
    const auto blocked = blockTheAPI();
    QVERIFY2(blocked, qPrintable(whyNot(blocked)));
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    // The service tries its API once on the app's behalf and passes on why it failed.
    const auto servers = awaitTask(servers_->fetchServers(), 60s);
    QVERIFY(!servers);
    const auto* failure = std::get_if<PlatformFailure>(&servers.error());
    QVERIFY2(failure, qPrintable(failureText(servers.error())));
    QCOMPARE(failure->code, u"A_CATALOG");
    QVERIFY2(failure->message.startsWith(u"no VPN2 catalog: hub: unreachable: "),
             qPrintable(failure->message));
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

    // Live on the first service: every phase of a real connect comes through, in order.
    QVERIFY2(recorder.waitFor(0, anyState, 5000) >= 0, "the subscription delivered nothing");
    awaitTask(platform_->vpn2Connect(QStringLiteral("DE"), false, {}));
    const qsizetype up = recorder.waitFor(0, isConnectedToGermany, kConnectMs);
    QVERIFY2(up >= 0, qPrintable(service_->log()));
    QStringList phases = recorder.phases(0, up + 1);
    QCOMPARE(phases.takeFirst(), u"idle");
    QCOMPARE(phases, kConnectPhases);
    for (qsizetype i = 0; i < up; ++i) {
      const Vpn2State& state = recorder.arrivals[i].state;
      if (state.phase != u"idle") QCOMPARE(state.system, u"connecting");
    }

    // Stopped with its tunnel up: one placeholder idle state before any retry is due, then
    // one per retry.
    QCOMPARE(service_->stop(), 0);
    QVERIFY2(!hasTunnelInterface(), "the stopped service left orvane0 behind");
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

    // A new service, connected by another client before the app can look: the renewed
    // subscription starts with that connect's state, not with a stale one from before the
    // stop. It may still be the connect's last step before "connected" when the service had
    // not yet pushed that one out as the connect answered. The event loop stands still
    // meanwhile, so a retry due during the connect runs right after it.
    const qint64 restartedAt = QDateTime::currentSecsSinceEpoch();
    started = service_->start();
    QVERIFY2(started, qPrintable(whyNot(started)));
    const qint64 returnedMs = recorder.nowMs();
    const QJsonObject answer = service_->call(kConnectToGermany, kConnectMs);
    QVERIFY2(answer[u"result"_qs][u"ok"_qs] == true, QJsonDocument(answer).toJson().constData());
    const qint64 connectedMs = recorder.nowMs();
    const qsizetype back = recorder.arrivals.size();
    const auto fromService = [](const Vpn2State& state) { return !isPlaceholder(state); };
    const qsizetype first = recorder.waitFor(back, fromService, 5000);
    QVERIFY2(first >= 0, "the stream did not resubscribe");
    QVERIFY(recorder.arrivals[first].atMs <=
            std::max(returnedMs + kRetryGapMs, connectedMs) + kLateTimerMs);
    const qsizetype connected = recorder.waitFor(first, isConnectedToGermany, 5000);
    QVERIFY2(connected >= 0, "the connected state did not come through");
    for (qsizetype i = first; i <= connected; ++i) {
      const Vpn2State& state = recorder.arrivals[i].state;
      QVERIFY2(state.updatedAt >= restartedAt && state.country == u"DE" &&
                   kConnectPhases.contains(state.phase),
               qPrintable(state.toString()));
    }
    QCOMPARE(recorder.arrivals[connected].state.connectedAt,
             serviceState()[u"connected_at"_qs].toInteger());

    // And it stays live: a disconnect from the app shows up as the service publishes it.
    awaitTask(platform_->vpn2Disconnect(false, QStringLiteral("user")));
    const auto idleAgain = [](const Vpn2State& state) {
      return state.phase == u"idle" && !isPlaceholder(state);
    };
    QVERIFY(recorder.waitFor(connected, idleAgain, 10'000) >= 0);
    QVERIFY2(!hasTunnelInterface(), "the disconnect left orvane0 behind");
  }
};

QTEST_GUILESS_MAIN(ServiceIntegrationTest)
#include "service_integration_test.moc"
