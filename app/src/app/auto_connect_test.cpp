// Auto-connect at the start of the app: the app's whole start-up over a scripted service.
#include <QTemporaryDir>
#include <QTest>

#include "app/bootstrap.h"
#include "app/di/service_registry.h"
#include "shared/data/services/preference_keys.h"
#include "testing/await_task.h"
#include "testing/log_catcher.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

class AutoConnectTest : public QObject {
  Q_OBJECT

 private slots:
  // Three cases. With the setting off, nothing connects and no line is checked. With it on and the
  // service disconnected, there is one connect and the "connecting" line. With it on and the
  // service already connected, there is no connect and the "already connected" line.
  void connectsAtStartOnlyWhenWantedAndDown_data() {
    QTest::addColumn<bool>("setting");
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("connects");
    QTest::addColumn<QString>("logged");
    QTest::newRow("off") << false << u"disconnected"_qs << 0 << QString();
    QTest::newRow("on, tunnel down") << true << u"disconnected"_qs << 1
                                     << u"Auto-connect: connecting"_qs;
    QTest::newRow("on, tunnel kept up by the service")
        << true << u"connected"_qs << 0 << u"Auto-connect: the tunnel is already connected"_qs;
  }
  void connectsAtStartOnlyWhenWantedAndDown() {
    QFETCH(bool, setting);
    QFETCH(QString, service);
    QFETCH(int, connects);
    QFETCH(QString, logged);

    QTemporaryDir dir;
    auto platform = std::make_unique<ScriptedPlatform>();
    ScriptedPlatform& scripted = *platform;
    scripted.current.system = service;
    scripted.current.phase = service;
    scripted.current.country = u"de"_qs;
    scripted.current.updatedAt = QDateTime::currentSecsSinceEpoch();
    // Only the connected case gets a connection time, so the scripted state looks like a tunnel
    // the service kept up while the app was closed.
    if (service == u"connected") scripted.current.connectedAt = scripted.current.updatedAt;
    ServiceRegistry registry(std::move(platform), dir.filePath(u"prefs.ini"_qs),
                             std::make_unique<ScriptedSessionRepository>(),
                             std::make_unique<CountingLegalLinks>());
    // Written before start-up because autoConnect reads the setting during its own step.
    QVERIFY(registry.preferences().setBool(preference_keys::autoConnect, setting));
    LogCatcher log;

    awaitTask(initializeServices(registry));
    // The auto-connect step runs in a task started after initializeServices returns, so the test
    // waits for that step's timed "ok" line before it counts connects.
    QTRY_VERIFY(log.count(u"Init: auto-connect ok"_qs) == 1);
    QTRY_COMPARE(scripted.connects, connects);
    if (!logged.isEmpty()) QCOMPARE(log.count(logged), 1);
    // The second check after 200 ms catches a late extra connect that the first comparison would
    // have passed over.
    QTest::qWait(200);
    QCOMPARE(scripted.connects, connects);
  }
};

QTEST_MAIN(AutoConnectTest)
#include "auto_connect_test.moc"
