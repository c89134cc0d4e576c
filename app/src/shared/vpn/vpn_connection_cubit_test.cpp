/*
 * Tests VpnConnectionCubit against scripted fakes and a fake clock. init creates fresh fakes for
 * each test. start builds the cubit and awaits onInit to completion. The tests then drive the
 * cubit through its public calls and the fake repository's publications, and check the dials,
 * disconnects, saved selection, analytics events and log lines. Log output is caught by a
 * process-wide message handler that init installs and cleanup removes after the cubit is
 * destroyed.
 */
#include <QTest>

#include "shared/vpn/vpn_connection_cubit.h"
#include "testing/fake_clock.h"
#include "testing/scripted_repositories.h"

namespace {

using namespace std::chrono_literals;

// A global, because a Qt message handler is a plain function with no context pointer.
QStringList logLines;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
  logLines.append(message);
}

bool logged(const QString& text) {
  return std::any_of(logLines.begin(), logLines.end(),
                     [&](const QString& line) { return line.contains(text); });
}

VpnConnection withStatus(VpnStatus status, std::optional<VpnServer> on = std::nullopt) {
  VpnConnection connection;
  connection.status = status;
  connection.server = std::move(on);
  return connection;
}

}  // namespace

class VpnConnectionCubitTest : public QObject {
  Q_OBJECT

  FakeClock clock_;
  // Recreated in init for each test; cubit_ keeps references into these, so cleanup destroys
  // cubit_ first.
  std::unique_ptr<ScriptedVpnRepository> vpn_;
  std::unique_ptr<MemoryServersRepository> servers_;
  std::unique_ptr<FixedSettings> settings_;
  std::unique_ptr<RecordingTracker> tracker_;
  std::unique_ptr<VpnConnectionCubit> cubit_;

  void start() {
    cubit_ = std::make_unique<VpnConnectionCubit>(*vpn_, *servers_, *settings_, *tracker_, clock_);
    bool done = false;
    // The coroutine takes its objects as parameters, not captures: the lambda is a temporary
    // destroyed while the coroutine may still be suspended, and references to the caller's locals
    // stay valid until QTRY_VERIFY returns.
    [](VpnConnectionCubit& cubit, bool& finished) -> QCoro::Task<> {
      co_await cubit.onInit();
      finished = true;
    }(*cubit_, done);
    QTRY_VERIFY(done);
  }

  // Publishes and waits until the cubit shows it.
  void show(VpnConnection connection) {
    const VpnStatus status = connection.status;
    vpn_->publish(std::move(connection));
    // The publication may reach the cubit only through the event loop, so this waits rather than
    // checking at once.
    QTRY_COMPARE(cubit_->connection().status, status);
  }

 private slots:
  void init() {
    vpn_ = std::make_unique<ScriptedVpnRepository>();
    servers_ = std::make_unique<MemoryServersRepository>();
    settings_ = std::make_unique<FixedSettings>();
    tracker_ = std::make_unique<RecordingTracker>();
    logLines.clear();
    qInstallMessageHandler(captureLog);
  }

  void cleanup() {
    cubit_.reset();
    qInstallMessageHandler(nullptr);
  }

  void aConnectReportsItsStartAndTheSecondsFromTheTap() {
    start();
    cubit_->toggle();
    QCOMPARE(vpn_->dials.size(), 1);
    QCOMPARE(vpn_->dials[0].killSwitch, true);
    QCOMPARE(vpn_->dials[0].protocol, VpnProtocol::wireGuard);
    QCOMPARE(vpn_->dials[0].server, std::nullopt);
    QVERIFY(logged(u"VPN: connect to fastest, protocol=wireGuard, killSwitch=true"_qs));

    show(withStatus(VpnStatus::connecting));
    // Seven seconds pass between the tap and "connected", so vpnConnected carries 7; connectedAt
    // plays no part in that number.
    clock_.advance(7s);
    VpnConnection up = withStatus(VpnStatus::connected, server(u"de"_qs, u"Germany"_qs));
    up.connectedAt = QDateTime::fromSecsSinceEpoch(clock_.nowSeconds() - 2);
    show(up);
    // The connect's task ends successfully after "connected" was shown, and afterDial adds no
    // event.
    vpn_->endConnect(Result<>{});
    // A later publication of the same status (new stats) reports nothing more.
    up.stats.downloadMbps = 12.5;
    vpn_->publish(up);
    QTRY_COMPARE(cubit_->connection().stats.downloadMbps, 12.5);

    QCOMPARE(tracker_->events,
             (QList<AnalyticsEvent>{AnalyticsEvent::vpnConnectStart(u"fastest"_qs, u"wireGuard"_qs),
                                    AnalyticsEvent::vpnConnected(u"de"_qs, u"wireGuard"_qs, 7)}));
    QVERIFY(logged(u"VPN: connecting -> connected, server=de"_qs));
  }

  void aFailedConnectIsReportedWithItsReason() {
    start();
    cubit_->toggle();
    const TunnelFailure failure{u"no node answered"_qs, TunnelFailureKind::handshake,
                                u"N_ALL_UDP_EXHAUSTED"_qs, u"0123456789abcdef"_qs};
    // The tracked reason is the tunnel code with a "tunnel_" prefix.
    vpn_->endConnect(Err(failure));
    QTRY_COMPARE(tracker_->names().last(), u"vpn_connect_failed"_qs);
    QCOMPARE(tracker_->events.last().params.value(u"reason"_qs), u"tunnel_N_ALL_UDP_EXHAUSTED"_qs);
    QVERIFY(logged(u"APD-1453: connect failed: "_qs));
    // The failure arriving afterwards does not count as a connect of the user's.
    show(withStatus(VpnStatus::connected));
    QCOMPARE(tracker_->names().count(u"vpn_connected"_qs), 0);
  }

  void tappingWhileConnectingCancelsQuietly() {
    start();
    cubit_->toggle();
    show(withStatus(VpnStatus::connecting));
    // The second tap stops the tunnel; the pending connect then ends as a cancellation, which is
    // logged but not tracked as a failure.
    cubit_->toggle();
    QCOMPARE(vpn_->disconnects, 1);
    QTRY_VERIFY(logged(u"APD-1453: connect cancelled by the user"_qs));
    QVERIFY(!tracker_->names().contains(u"vpn_connect_failed"_qs));
    QCOMPARE(tracker_->names().last(), u"vpn_disconnect"_qs);

    // While disconnecting, neither toggle nor connectToSelected reaches the repository.
    show(withStatus(VpnStatus::disconnecting));
    cubit_->toggle();
    cubit_->connectToSelected();
    QCOMPARE(vpn_->dials.size(), 1);
    QCOMPARE(vpn_->disconnects, 1);
  }

  void aDisconnectReportsHowLongTheTunnelWasUp() {
    VpnConnection up = withStatus(VpnStatus::connected, server(u"de"_qs, u"Germany"_qs));
    up.connectedAt = QDateTime::fromSecsSinceEpoch(clock_.nowSeconds() - 90);
    // Published before the cubit exists, so the cubit adopts this tunnel rather than connecting
    // it.
    vpn_->publish(up);
    start();
    show(up);
    // Adopted at start-up, not connected by the user: nothing to report.
    QCOMPARE(tracker_->events.size(), 0);
    cubit_->toggle();
    // The clock has not moved, so the tunnel was up the full 90 seconds.
    QTRY_COMPARE(tracker_->events, QList{AnalyticsEvent::vpnDisconnect(90)});
    QVERIFY(logged(u"VPN: disconnect requested in connected"_qs));
  }

  void selectingWithATunnelUpMovesIt() {
    start();
    show(withStatus(VpnStatus::connected, server(u"de"_qs, u"Germany"_qs)));
    // The choice is saved and shown at once, and the stop is requested at once; the dial waits for
    // the stop's task, hence QTRY_COMPARE.
    cubit_->selectServer(server(u"nl"_qs, u"Netherlands"_qs));
    QCOMPARE(servers_->selected, u"nl"_qs);
    QCOMPARE(cubit_->state().selectedServerId, u"nl"_qs);
    QCOMPARE(vpn_->disconnects, 1);
    QTRY_COMPARE(vpn_->dials.size(), 1);
    QCOMPARE(vpn_->dials[0].server->id, u"nl"_qs);
    // The switch's stop does not go through disconnect(), so no vpn_disconnect is tracked.
    QCOMPARE(tracker_->names(), (QStringList{u"server_selected"_qs, u"vpn_connect_start"_qs}));
    QCOMPARE(tracker_->events[0], AnalyticsEvent::serverSelected(u"nl"_qs, true));
  }

  void selectingWhileIdleOnlySavesTheChoice() {
    start();
    cubit_->selectServer(server(u"nl"_qs, u"Netherlands"_qs));
    cubit_->selectServer(std::nullopt);
    // Lets any queued work run, so the checks below would see a dial or stop if one had been
    // started.
    QCoreApplication::processEvents();
    QCOMPARE(servers_->selected, std::nullopt);
    QVERIFY(cubit_->state().fastest);
    QCOMPARE(vpn_->dials.size(), 0);
    QCOMPARE(vpn_->disconnects, 0);
    QCOMPARE(tracker_->events.last(), AnalyticsEvent::serverSelected(u"fastest"_qs, false));
  }

  void startUpRestoresAKnownSavedLocationOnly_data() {
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("restored");
    QTest::newRow("known") << u"nl"_qs << u"nl"_qs;
    // An empty restored id means the fastest location.
    QTest::newRow("gone from the list") << u"xx"_qs << QString();
  }

  void startUpRestoresAKnownSavedLocationOnly() {
    QFETCH(QString, saved);
    QFETCH(QString, restored);
    servers_->selected = saved;
    start();
    QCOMPARE(cubit_->state().selectedServerId, restored);
    QCOMPARE(cubit_->state().fastest, restored.isEmpty());
  }
};

QTEST_GUILESS_MAIN(VpnConnectionCubitTest)
#include "vpn_connection_cubit_test.moc"
