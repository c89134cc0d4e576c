// The tunnel's news on a real notification server: dunst on a private session bus of the
// test's own, under the virtual display the test runs in (xvfb-run), read back with dunstctl.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "shared/notifications/connection_notifier.h"
#include "testing/fake_clock.h"
#include "testing/log_catcher.h"
#include "testing/private_session_bus.h"
#include "testing/scripted_repositories.h"

namespace {

using Status = VpnStates::Status;

// Builds a published connection. Only connecting and connected carry the Germany and Frankfurt
// server, so the "Connected" body can name it.
VpnConnection withStatus(VpnStatus status, std::optional<Failure> failure = std::nullopt) {
  VpnConnection connection;
  connection.status = status;
  if (status == VpnStatus::connected || status == VpnStatus::connecting) {
    connection.server = VpnServer{u"de"_qs, u"de"_qs, u"Germany"_qs, u"Frankfurt"_qs, std::nullopt};
  }
  connection.failure = std::move(failure);
  return connection;
}

// A cubit state for calling connectionNotice directly. A non-empty title also sets hasFailure, so
// a failure is present exactly when a title is given.
VpnConnectionState stateOf(Status status, const QString& failureTitle = {}) {
  VpnConnectionState state;
  state.status = status;
  state.country = u"Germany"_qs;
  state.city = u"Frankfurt"_qs;
  state.hasFailure = !failureTitle.isEmpty();
  state.failureTitle = failureTitle;
  return state;
}

}  // namespace


// Checks connectionNotice row by row, then the whole chain against a real dunst server, then the
// behaviour with no server at all.
class DesktopNotificationsTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  // Started in initTestCase. dunst, dunstctl and the app all reach the server through its address.
  std::unique_ptr<PrivateSessionBus> bus_;
  // Kept as a member so that cleanupTestCase can stop a server a failed test left running.
  std::unique_ptr<QProcess> server_;

  // Each child process gets the temporary folder as home and config folder, so no user
  // configuration is read, and the private bus address.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_qs, home_.path());
    env.insert(u"XDG_CONFIG_HOME"_qs, home_.path());
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, bus_->address());
    return env;
  }

  QByteArray dunstctl(const QStringList& args) const {
    QProcess ctl;
    ctl.setProcessEnvironment(environment());
    ctl.start(u"dunstctl"_qs, args);
    // A dunstctl that hangs is killed after ten seconds, so a check cannot block forever.
    if (!ctl.waitForFinished(10000)) ctl.kill();
    return ctl.readAllStandardOutput().trimmed();
  }

  // Every notice the server has shown, newest first, once it has taken them off the screen.
  QJsonArray shown() const {
    // History lists only notices taken off the screen, so everything shown is closed before it is
    // read.
    dunstctl({u"close-all"_qs});
    const QJsonDocument history = QJsonDocument::fromJson(dunstctl({u"history"_qs}));
    // The history JSON nests the notices under data[0], and each of their fields keeps its value
    // under "data".
    return history[u"data"_qs].toArray().at(0).toArray();
  }

  static QString text(const QJsonValue& notice, const QString& field) {
    return notice[field][u"data"_qs].toString();
  }

 private slots:
  // dunst draws on X, so a display is required. The app's own bus lookup is then pointed at the
  // private bus.
  void initTestCase() {
    QVERIFY(home_.isValid());
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under xvfb-run: the server draws on X");
    bus_ = std::make_unique<PrivateSessionBus>(home_.path());
    bus_->start(environment());
    // The app reaches the session bus the way it always does, through this variable.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
  }

  void cleanupTestCase() {
    stopProcess(server_);
    bus_.reset();
  }

  // An empty summary means no notice is expected. Rows ending in Failed get the failure title
  // "Tunnel failed".
  void noticeForEachMove_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("now");
    QTest::addColumn<int>("intent");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    const auto row = [](const char* name, Status before, Status now, StopIntent intent,
                        const QString& summary, const QString& body = {}) {
      QTest::newRow(name) << int(before) << int(now) << int(intent) << summary << body;
    };
    const QString unprotected = u"Your connection is no longer protected."_qs;
    row("connect ends", Status::Connecting, Status::Connected, StopIntent::none, u"Connected"_qs,
        u"Your traffic now goes through Germany, Frankfurt."_qs);
    // A tunnel found up goes from Disconnected straight to Connected, without Connecting, so it
    // stays silent.
    row("found up at start", Status::Disconnected, Status::Connected, StopIntent::none, {});
    row("user's stop", Status::Disconnecting, Status::Disconnected, StopIntent::user,
        u"Disconnected"_qs, unprotected);
    row("user cancels a connect", Status::Connecting, Status::Disconnected, StopIntent::user,
        u"Disconnected"_qs, unprotected);
    row("stop for a switch", Status::Disconnecting, Status::Disconnected, StopIntent::switching, {});
    row("drop", Status::Connected, Status::Disconnected, StopIntent::none, u"Connection lost"_qs,
        unprotected);
    row("drop with failure", Status::Connected, Status::Failed, StopIntent::none,
        u"Connection lost"_qs, u"Tunnel failed"_qs);
    row("connect fails", Status::Connecting, Status::Failed, StopIntent::none,
        u"Couldn’t connect"_qs, u"Tunnel failed"_qs);
    row("starting", Status::Disconnected, Status::Connecting, StopIntent::none, {});
    row("same status", Status::Connected, Status::Connected, StopIntent::none, {});
    // Neither a stop nor a drop of a live tunnel, so it stays silent.
    row("failed then idle", Status::Failed, Status::Disconnected, StopIntent::none, {});
  }
  void noticeForEachMove() {
    QFETCH(int, before);
    QFETCH(int, now);
    QFETCH(int, intent);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    const Status nowStatus = Status(now);
    const std::optional<ConnectionNotice> notice = connectionNotice(
        Status(before),
        stateOf(nowStatus, nowStatus == Status::Failed ? u"Tunnel failed"_qs : QString()),
        StopIntent(intent));
    QCOMPARE(notice.has_value(), !summary.isEmpty());
    if (!notice) return;
    QCOMPARE(notice->summary, summary);
    QCOMPARE(notice->body, body);
    // Only a drop is urgent.
    QCOMPARE(notice->urgent, summary == u"Connection lost"_qs);
  }

  // The notifier follows the real connection holder and shows its news on the server, only
  // while the setting is on; a move to another location is one "Connected", not a stop.
  void showsTheTunnelsNewsWhileTheSettingIsOn() {
    server_ = std::make_unique<QProcess>();
    server_->setProcessEnvironment(environment());
    server_->start(u"dunst"_qs);
    QVERIFY(server_->waitForStarted());
    // dunst is taken as ready once dunstctl answers is-paused with "false". The check polls for up
    // to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(dunstctl({u"is-paused"_qs}), QByteArray("false"), 10000);

    FakeClock clock;
    ScriptedVpnRepository vpn;
    MemoryServersRepository servers;
    FixedSettings settings;
    settings.settings.notifications = true;
    RecordingTracker tracker;
    // The real cubit runs over scripted repositories. The notifier is built after it, so before_
    // starts from the cubit's initial status.
    VpnConnectionCubit connection(vpn, servers, settings, tracker, clock);
    DesktopNotifications desktop;
    ConnectionNotifier notifier(connection, settings, desktop);
    bool started = false;
    // A coroutine called at once runs onInit. `started` records that it completed, and QTRY_VERIFY
    // spins the event loop until then.
    [](VpnConnectionCubit& cubit, bool& done) -> QCoro::Task<> {
      co_await cubit.onInit();
      done = true;
    }(connection, started);
    QTRY_VERIFY(started);
    // Waits until the cubit has taken each status, so the notifier sees every step before the next
    // is published.
    const auto publish = [&](VpnConnection next) {
      const VpnStatus status = next.status;
      vpn.publish(std::move(next));
      QTRY_COMPARE(connection.connection().status, status);
    };

    publish(withStatus(VpnStatus::connecting));
    publish(withStatus(VpnStatus::connected));
    QTRY_COMPARE(shown().size(), 1);
    QCOMPARE(text(shown()[0], u"summary"_qs), u"Connected"_qs);
    QCOMPARE(text(shown()[0], u"body"_qs), u"Your traffic now goes through Germany, Frankfurt."_qs);
    QCOMPARE(text(shown()[0], u"appname"_qs), u"Orvane VPN"_qs);

    // Choosing another location while connected should make the stop and reconnect that follow add
    // exactly one notice, a "Connected", and no stop notice.
    connection.selectServer(server(u"nl"_qs, u"Netherlands"_qs));
    publish(withStatus(VpnStatus::disconnecting));
    publish(withStatus(VpnStatus::disconnected));
    publish(withStatus(VpnStatus::connecting));
    publish(withStatus(VpnStatus::connected));
    QTRY_COMPARE(shown().size(), 2);
    QCOMPARE(text(shown()[0], u"summary"_qs), u"Connected"_qs);

    // A failure from connected is a drop. The body must equal whatever failure title the cubit
    // derives.
    publish(withStatus(VpnStatus::failed, NetworkFailure{u"tunnel lost"_qs}));
    QTRY_COMPARE(shown().size(), 3);
    QCOMPARE(text(shown()[0], u"summary"_qs), u"Connection lost"_qs);
    QCOMPARE(text(shown()[0], u"body"_qs), connection.state().failureTitle);

    publish(withStatus(VpnStatus::connecting));
    publish(withStatus(VpnStatus::connected));
    QTRY_COMPARE(shown().size(), 4);
    // The user's stop records the user intent, so the Disconnected that follows gives
    // "Disconnected".
    connection.disconnect();
    publish(withStatus(VpnStatus::disconnecting));
    publish(withStatus(VpnStatus::disconnected));
    QTRY_COMPARE(shown().size(), 5);
    QCOMPARE(text(shown()[0], u"summary"_qs), u"Disconnected"_qs);

    // With the setting off, the next connect stays silent. Half a second later the count is still
    // five.
    settings.settings.notifications = false;
    publish(withStatus(VpnStatus::connecting));
    publish(withStatus(VpnStatus::connected));
    QTest::qWait(500);
    QCOMPARE(shown().size(), 5);
    stopProcess(server_);
  }

  // Without a notification server the app goes on, and says so once, not at every notice.
  void withoutAServerLogsOnce() {
    // Runs after the server test stopped dunst, so the private bus has no notification server and
    // both calls fail with ServiceUnknown.
    LogCatcher log;
    DesktopNotifications desktop;
    desktop.show({u"Connected"_qs, u"one"_qs});
    desktop.show({u"Disconnected"_qs, u"two"_qs});
    // Waits for the first warning, then gives the second reply time to arrive before checking that
    // only one line was logged.
    QTRY_VERIFY(log.count(u"Notifications: not shown: "_qs) == 1);
    QTest::qWait(300);
    QCOMPARE(log.count(u"Notifications: not shown: org.freedesktop.DBus.Error.ServiceUnknown"_qs), 1);
  }
};

QTEST_GUILESS_MAIN(DesktopNotificationsTest)
#include "desktop_notifications_test.moc"
