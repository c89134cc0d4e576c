// The whole app, in its window (offscreen), against the real tunnel service in the lab's
// client namespace: a person's clicks on the dial bring the tunnel up and down, and a node that
// dies under the session is replaced while the home screen stays protected. Pictures of the
// window land in <build>/screenshots/e2e-*.png.
#include <QtQml/qqmlextensionplugin.h>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/di/service_registry.h"
#include "lab_helper.h"
#include "sandboxed_service.h"
#include "testing/returning_user.h"
#include "vpn_client/service_vpn_platform.h"
#include "vpn_client/unix_socket_transport.h"
#include "window_driver.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

constexpr int kStartUpMs = 20'000;
// A connect in the lab takes about a second; a loaded machine takes far longer.
constexpr int kConnectMs = 90'000;
constexpr int kDisconnectMs = 30'000;
// The supervision needs a few missed keepalives before it calls a session lost, then tries
// the country's other nodes.
constexpr int kRecoveringMs = 300'000;
constexpr int kRecoveredMs = 180'000;

// In the lab's Germany the free node is where a session lands while both are up; the paid
// one is the spare that takes a lost session over.
const QString kSessionNode = QStringLiteral("de-fra-1");
const QString kSpareNode = QStringLiteral("de-ber-1");

const QString kProtected = QStringLiteral("You're protected");
const QString kNotProtected = QStringLiteral("You're not protected");

// "1:02:03" or "02:03" as seconds.
qint64 clockSeconds(const QString& text) {
  qint64 seconds = 0;
  for (const auto& part : text.split(QLatin1Char(':'))) seconds = seconds * 60 + part.toLongLong();
  return seconds;
}

}  // namespace

class AppEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    const auto up = lab_.up();
    QVERIFY2(up, qPrintable(up ? QString() : up.error()));
    service_ = std::make_unique<SandboxedService>(lab_);
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(started ? QString() : started.error()));

    registry_ = std::make_unique<ServiceRegistry>(
        std::make_unique<ServiceVpnPlatform>(UnixSocketTransport(service_->socketPath())),
        dir_.filePath(QStringLiteral("preferences.ini")));
    markFirstRunDone(*registry_);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = WindowDriver::openApp(*registry_, *engine_);
    QVERIFY(window_);
    driver_ = std::make_unique<WindowDriver>(window_);
    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/home"), kStartUpMs);
    QTRY_COMPARE_WITH_TIMEOUT(text("homeTitle"), kNotProtected, kStartUpMs);
  }

  void cleanupTestCase() {
    stopTraffic();
    engine_.reset();
    registry_.reset();
    if (service_) service_->stop();
    service_.reset();
    lab_.down();
  }

  void aClickOnTheDialConnectsAndTheTimerCountsFromTheServicesConnectedTime() {
    clickDial();
    QTRY_COMPARE_WITH_TIMEOUT(text("homeTitle"), kProtected, kConnectMs);
    const QJsonObject state = serviceState();
    QCOMPARE(state[QStringLiteral("phase")].toString(), QStringLiteral("connected"));
    const qint64 connectedAt = state[QStringLiteral("connected_at")].toInteger();
    QVERIFY(connectedAt > 0);

    QCOMPARE(timerSince().toSecsSinceEpoch(), connectedAt);
    // The clock runs on: it shows the time since the service came up, a second later one more.
    const QString first = text("connectionTimer");
    QTRY_VERIFY_WITH_TIMEOUT(text("connectionTimer") != first, 5000);
    const qint64 shown = clockSeconds(text("connectionTimer"));
    const qint64 expected = QDateTime::currentSecsSinceEpoch() - connectedAt;
    QVERIFY2(
        shown >= expected - 2 && shown <= expected,
        qPrintable(
            QStringLiteral("the timer shows %1 s, %2 s since connected").arg(shown).arg(expected)));
    screenshot(QStringLiteral("connected"));
  }

  void aSecondClickDisconnects() {
    QCOMPARE(text("homeTitle"), kProtected);
    clickDial();
    QTRY_COMPARE_WITH_TIMEOUT(text("homeTitle"), kNotProtected, kDisconnectMs);
    QTRY_COMPARE_WITH_TIMEOUT(serviceState()[QStringLiteral("phase")].toString(),
                              QStringLiteral("idle"), kDisconnectMs);
    screenshot(QStringLiteral("disconnected"));
  }

  // The service reports the lost session as "recovering" and keeps the tunnel's routes; the
  // app counts that as still protected, so the person sees no flicker while another node of
  // the country takes over.
  void aNodeKilledAtTheRouterRecoversWhileTheHomeScreenStaysProtected() {
    // Germany as the servers list would pick it, so the session has a spare in its country.
    registry_->connection().selectServer(VpnServer{QStringLiteral("de"), QStringLiteral("de"),
                                                   QStringLiteral("Germany"), QString(),
                                                   std::nullopt});
    QVERIFY(lab_.killNode(kSpareNode));
    clickDial();
    QTRY_COMPARE_WITH_TIMEOUT(text("homeTitle"), kProtected, kConnectMs);
    QCOMPARE(serviceState()[QStringLiteral("node_id")].toString(), kSessionNode);
    QVERIFY(lab_.reviveNode(kSpareNode));

    QVERIFY(lab_.killNode(kSessionNode));
    startTraffic();
    QTRY_COMPARE_WITH_TIMEOUT(serviceState()[QStringLiteral("phase")].toString(),
                              QStringLiteral("recovering"), kRecoveringMs);
    QCOMPARE(text("homeTitle"), kProtected);
    screenshot(QStringLiteral("recovering"));

    QTRY_COMPARE_WITH_TIMEOUT(serviceState()[QStringLiteral("phase")].toString(),
                              QStringLiteral("connected"), kRecoveredMs);
    stopTraffic();
    const QJsonObject recovered = serviceState();
    QCOMPARE(recovered[QStringLiteral("node_id")].toString(), kSpareNode);
    QTRY_COMPARE_WITH_TIMEOUT(text("homeTitle"), kProtected, 5000);
    // The service starts the clock again for the new node's tunnel; the timer follows it.
    QTRY_COMPARE_WITH_TIMEOUT(timerSince().toSecsSinceEpoch(),
                              recovered[QStringLiteral("connected_at")].toInteger(), 5000);
    screenshot(QStringLiteral("recovered"));
  }

 private:
  // The home screen's items exist once the splash has handed over; null before.
  QQuickItem* item(const char* name) const { return driver_->item(name); }
  QString text(const char* name) const { return driver_->text(name); }
  QDateTime timerSince() const {
    QQuickItem* timer = item("connectionTimer");
    return timer ? timer->property("since").toDateTime() : QDateTime();
  }

  // The shell rises and grows into place as it fades in; a click aimed before it settles
  // lands beside the dial.
  void clickDial() {
    QQuickItem* shell = item("shellPage");
    QVERIFY(shell);
    QTRY_VERIFY_WITH_TIMEOUT(shell->opacity() == 1.0 && shell->scale() == 1.0, 5000);
    driver_->click(item("connectDial"));
  }

  QJsonObject serviceState() {
    return service_->call(R"({"cmd":"state"})")[QStringLiteral("result")].toObject();
  }

  // Pings the web host from the client namespace, as a person's programs would keep sending;
  // an unanswered tunnel with nothing to send is only idle.
  void startTraffic() {
    const QString web = lab_.host(QStringLiteral("web"))[QStringLiteral("ipv4")].toString();
    traffic_.start(QStringLiteral("ip"),
                   {QStringLiteral("netns"), QStringLiteral("exec"), lab_.clientNetns(),
                    QStringLiteral("ping"), QStringLiteral("-i"), QStringLiteral("0.5"),
                    QStringLiteral("-W"), QStringLiteral("1"), web});
    QVERIFY(traffic_.waitForStarted());
  }
  void stopTraffic() {
    if (traffic_.state() == QProcess::NotRunning) return;
    traffic_.kill();
    traffic_.waitForFinished();
  }

  void screenshot(const QString& name) {
    const QDir out(QStringLiteral(SCREENSHOTS_DIR));
    QVERIFY(QDir().mkpath(out.path()));
    QTest::qWait(800);  // let the cross-fades settle
    QVERIFY(window_->grabWindow().save(out.filePath(QStringLiteral("e2e-%1.png").arg(name))));
  }

  QTemporaryDir dir_;
  LabNetwork lab_{QStringLiteral("ae")};
  std::unique_ptr<SandboxedService> service_;
  std::unique_ptr<ServiceRegistry> registry_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
  std::unique_ptr<WindowDriver> driver_;
  QProcess traffic_;
};

QTEST_MAIN(AppEndToEndTest)
#include "app_end_to_end_test.moc"
