/*
 * Tests HomeState::from as a pure mapping of status, location and speed readings, and tests
 * HomeCubit driven through a real VpnConnectionCubit over a scripted VPN repository. The state
 * tests build VpnConnection values directly. The popup tests publish snapshots and wait until the
 * connection holder reports the new status, then check the tunnelFailed signal's title, message
 * and settings flag.
 */
#include <QSignalSpy>
#include <QTest>

#include "features/home/presentation/home_cubit.h"
#include "testing/fake_clock.h"
#include "testing/scripted_repositories.h"

namespace {

// A connection with only the status and optional server set; everything else keeps VpnConnection's
// defaults.
VpnConnection withStatus(VpnStatus status, std::optional<VpnServer> on = std::nullopt) {
  VpnConnection connection;
  connection.status = status;
  connection.server = std::move(on);
  return connection;
}

// A failed connection whose failure is a tunnel failure of the given kind; the attempt id feeds
// the support code at the end of the popup message, e.g. "0123456789abcdef" shows as 01234567
// below.
VpnConnection failedWith(TunnelFailureKind kind, const QString& attemptId) {
  VpnConnection connection = withStatus(VpnStatus::failed);
  connection.failure = TunnelFailure{u"handshake timed out"_qs, kind, u"K_HANDSHAKE"_qs, attemptId};
  return connection;
}

// Germany with two cities and an optional ping, so the location rows can tell city text from
// country text.
VpnServer germanyWithPing(std::optional<int> ping) {
  VpnServer germany = server(u"de"_qs, u"Germany"_qs);
  germany.city = u"Frankfurt, Berlin"_qs;
  germany.pingMs = ping;
  return germany;
}

}  // namespace

// Registered so the data-driven location rows can carry these types in QTest columns.
Q_DECLARE_METATYPE(VpnConnection)
Q_DECLARE_METATYPE(std::optional<VpnServer>)

class HomeCubitTest : public QObject {
  Q_OBJECT

  FakeClock clock_;
  std::unique_ptr<ScriptedVpnRepository> vpn_;
  MemoryServersRepository servers_;
  FixedSettings settings_;
  RecordingTracker tracker_;

 private slots:
  // A fresh repository for each test, so one test's scripted publications do not reach the next.
  void init() { vpn_ = std::make_unique<ScriptedVpnRepository>(); }

  void textsForEveryStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("pill");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("shown");
    const auto row = [](const char* name, VpnStatus status, const char* title, const char* pill,
                        QRgb colour, const char* hint, VpnStatus shown) {
      QTest::newRow(name) << int(status) << QString::fromUtf8(title) << QString::fromUtf8(pill)
                          << QColor(colour) << QString::fromUtf8(hint) << int(shown);
    };
    row("disconnected", VpnStatus::disconnected, "You're not protected", "Not connected", 0x8E8E93,
        "Tap dial to connect", VpnStatus::disconnected);
    // Disconnecting is drawn exactly like disconnected, status number included.
    row("disconnecting shows as disconnected", VpnStatus::disconnecting, "You're not protected",
        "Not connected", 0x8E8E93, "Tap dial to connect", VpnStatus::disconnected);
    row("connecting", VpnStatus::connecting, "Securing connection", "Connecting…", 0xFFCC4D,
        "Establishing secure tunnel", VpnStatus::connecting);
    row("connected", VpnStatus::connected, "You're protected", "Connected", 0x34C759,
        "Tap dial to disconnect", VpnStatus::connected);
    row("failed", VpnStatus::failed, "Connection failed", "Error", 0xFF453A,
        "Tap dial to try again", VpnStatus::failed);
  }
  void textsForEveryStatus() {
    QFETCH(int, status);
    const HomeState state = HomeState::from(withStatus(VpnStatus(status)), std::nullopt);
    QTEST(state.title, "title");
    QTEST(state.statusText, "pill");
    QTEST(state.statusColor, "colour");
    QTEST(state.hint, "hint");
    QTEST(state.statusNumber(), "shown");
  }

  void theTimerRunsOnlyWhileConnected() {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // Each status other than connected must leave since invalid even with connectedAt set.
    for (const VpnStatus status :
         {VpnStatus::connecting, VpnStatus::connected, VpnStatus::disconnecting}) {
      VpnConnection connection = withStatus(status);
      connection.connectedAt = at;
      QCOMPARE(HomeState::from(connection, std::nullopt).since.isValid(),
               status == VpnStatus::connected);
    }
  }

  void theLocationCard_data() {
    QTest::addColumn<VpnConnection>("connection");
    QTest::addColumn<std::optional<VpnServer>>("selected");
    QTest::addColumn<bool>("fastest");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    const std::optional<VpnServer> none;
    QTest::newRow("nothing chosen, no tunnel")
        << withStatus(VpnStatus::disconnected) << none << true << u"Fastest location"_qs
        << u"Automatically choose the best server"_qs;
    // With nothing chosen but a connected tunnel, the badge stays and the subtitle names the
    // tunnel's country.
    QTest::newRow("connected to the fastest")
        << withStatus(VpnStatus::connected, germanyWithPing(std::nullopt)) << none << true
        << u"Fastest location"_qs << u"Germany"_qs;
    QTest::newRow("connected to the fastest, ping known")
        << withStatus(VpnStatus::connected, germanyWithPing(42)) << none << true
        << u"Fastest location"_qs << u"Germany · 42 ms"_qs;
    // While connecting, the fastest card keeps the generic subtitle even though the server is
    // already known.
    QTest::newRow("connecting to the fastest")
        << withStatus(VpnStatus::connecting, germanyWithPing(42)) << none << true
        << u"Fastest location"_qs << u"Automatically choose the best server"_qs;
    QTest::newRow("chosen, no tunnel")
        << withStatus(VpnStatus::disconnected) << std::optional(germanyWithPing(std::nullopt))
        << false << u"Germany"_qs << u"Frankfurt, Berlin"_qs;
    // A live tunnel's server is shown instead of the chosen one, and the badge goes because a
    // choice exists.
    QTest::newRow("the tunnel's location wins over the choice")
        << withStatus(VpnStatus::connected, germanyWithPing(42))
        << std::optional(server(u"nl"_qs, u"Netherlands"_qs)) << false << u"Germany"_qs
        << u"Frankfurt, Berlin · 42 ms"_qs;
  }
  void theLocationCardWithoutCities() {
    VpnServer germany = germanyWithPing(42);
    germany.city.clear();
    // With the cities emptied, withPing returns the ping alone rather than starting with a
    // separator.
    const HomeState state = HomeState::from(withStatus(VpnStatus::connected, germany), germany);
    QCOMPARE(state.locationSubtitle, u"42 ms"_qs);
  }

  void theLocationCard() {
    QFETCH(VpnConnection, connection);
    QFETCH(std::optional<VpnServer>, selected);
    const HomeState state = HomeState::from(connection, selected);
    QTEST(state.fastest, "fastest");
    QTEST(state.locationTitle, "title");
    QTEST(state.locationSubtitle, "subtitle");
    // A country code is set only when the card names a chosen or tunnel location; the fastest card
    // leaves it empty.
    QCOMPARE(state.countryCode, state.fastest ? QString() : u"de"_qs);
  }

  void readingsShowADashWithoutStats() {
    VpnConnection connection = withStatus(VpnStatus::connected);
    // With default stats the reading is a dash; 99.96 formats as "100.0" and 3.14159 as "3.1" with
    // one decimal.
    QCOMPARE(HomeState::from(connection, std::nullopt).download, u"—"_qs);
    connection.stats = {99.96, 3.14159};
    const HomeState state = HomeState::from(connection, std::nullopt);
    QCOMPARE(state.download, u"100.0"_qs);
    QCOMPARE(state.upload, u"3.1"_qs);
  }

  void theFailurePopupOpensOnEachFailure() {
    VpnConnectionCubit connection(*vpn_, servers_, settings_, tracker_, clock_);
    bool ready = false;
    // The connection holder's start-up runs as a coroutine, and the test waits on the flag it sets
    // before building HomeCubit, so the cubit starts from the initialised state.
    [](VpnConnectionCubit& cubit, bool& done) -> QCoro::Task<> {
      co_await cubit.onInit();
      done = true;
    }(connection, ready);
    QTRY_VERIFY(ready);
    HomeCubit home(connection);
    QSignalSpy popups(&home, &HomeCubit::tunnelFailed);
    const auto show = [&](VpnConnection next) {
      const VpnStatus status = next.status;
      vpn_->publish(std::move(next));
      // Waiting until the holder reports the new status lets HomeCubit's handler run before the
      // popup count is checked.
      QTRY_COMPARE(connection.connection().status, status);
    };

    show(failedWith(TunnelFailureKind::handshake, u"0123456789abcdef"_qs));
    QCOMPARE(popups.size(), 1);
    QCOMPARE(popups[0][0].toString(), u"Couldn't connect"_qs);
    QCOMPARE(popups[0][1].toString(),
             u"The server isn't responding on this network. Try again or switch to another "
             "network.\n\nSupport code: 01234567"_qs);
    // A handshake failure offers no settings; only extension approval or a disabled extension do.
    QCOMPARE(popups[0][2].toBool(), false);

    // The same kind again after a new try opens it again; without an attempt, no code.
    show(withStatus(VpnStatus::connecting));
    show(failedWith(TunnelFailureKind::handshake, QString()));
    QCOMPARE(popups.size(), 2);
    QCOMPARE(popups[1][1].toString(),
             u"The server isn't responding on this network. Try again or switch to another "
             "network."_qs);

    // Still failed (a later publication of it) opens nothing; a lost tunnel has its title.
    VpnConnection again = failedWith(TunnelFailureKind::lost, QString());
    // Publishing the same failure while the status is still failed is no status change, so it
    // opens nothing; the failure shown after connected makes the third popup.
    vpn_->publish(again);
    show(withStatus(VpnStatus::connected));
    show(again);
    QCOMPARE(popups.size(), 3);
    QCOMPARE(popups[2][0].toString(), u"Connection lost"_qs);

    // A failure that is no tunnel's opens nothing.
    show(withStatus(VpnStatus::connecting));
    // A failed status whose failure is not a TunnelFailure fails the get_if check, so the count
    // stays at three.
    VpnConnection other = withStatus(VpnStatus::failed);
    other.failure = UnknownFailure{u"boom"_qs};
    show(other);
    QCOMPARE(popups.size(), 3);
  }

  void onlyTheSystemsComponentKindsOfferItsSettings() {
    VpnConnectionCubit connection(*vpn_, servers_, settings_, tracker_, clock_);
    // Here onInit is not awaited; QTRY_COMPARE waits for the signal instead.
    connection.onInit();
    HomeCubit home(connection);
    QSignalSpy popups(&home, &HomeCubit::tunnelFailed);
    vpn_->publish(failedWith(TunnelFailureKind::extensionDisabled, QString()));
    QTRY_COMPARE(popups.size(), 1);
    QCOMPARE(popups[0][2].toBool(), true);
  }
};

QTEST_GUILESS_MAIN(HomeCubitTest)
#include "home_cubit_test.moc"
