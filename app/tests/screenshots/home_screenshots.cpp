// Saves the home screen at three window widths in each state a person meets, for a look by
// eye: <output folder>/home-<state>-<width>.png. Runs under a real X server (Xvfb), so the
// pictures are what the desktop shows; QT_SCALE_FACTOR=2 gives the 2x pictures.
#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTest>

#include "features/home/presentation/home_cubit.h"
#include "scripted_service.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

bool waitForStatus(ServiceRegistry& registry, VpnStatus status) {
  return QTest::qWaitFor([&] { return registry.connection().connection().status == status; },
                         10000);
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    qCritical("usage: home_screenshots <output folder>");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    qCritical("cannot create %s", argv[1]);
    return 1;
  }
  const QString suffix =
      qEnvironmentVariableIntValue("QT_SCALE_FACTOR") == 2 ? u"@2x"_qs : QString();

  int failures = 0;
  const VpnServer germany{u"de"_qs, u"de"_qs, u"Germany"_qs, u"Frankfurt, Berlin"_qs, 38};
  // A fresh app for each width, from its splash on, so each series starts as a person's does.
  for (const int width : {600, 800, 1200}) {
    ScriptedService service;
    ServiceRegistry& registry = service.registry();
    QQmlApplicationEngine engine;
    registry.attachTo(engine);
    engine.load(QUrl(u"qrc:/OrvaneVpn/Main.qml"_qs));
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window || !QTest::qWaitForWindowExposed(window)) {
      qCritical("the app's window did not appear");
      return 1;
    }
    window->resize(width, 860);
    if (!QTest::qWaitFor([&] { return registry.router().location() == QStringLiteral("/home"); },
                         10000)) {
      qCritical("the app did not reach its home screen");
      return 1;
    }
    const auto shoot = [&](const QString& state) {
      QTest::qWait(1200);  // let transitions and cross-fades settle
      const QString path = out.filePath(u"home-%1-%2%3.png"_qs.arg(state).arg(width).arg(suffix));
      if (!window->grabWindow().save(path)) {
        qCritical("cannot save %s", qPrintable(path));
        ++failures;
      }
    };
    const auto reach = [&](VpnStatus status) {
      if (!waitForStatus(registry, status)) {
        qCritical("the home screen did not reach %s", qPrintable(vpnStatusName(status)));
        ++failures;
      }
    };
    const auto dial = [&] {
      service.setState(u"connecting"_qs, u"catalog"_qs);
      registry.home().tapDial();
      reach(VpnStatus::connecting);
    };

    shoot(u"disconnected"_qs);

    registry.connection().selectServer(germany);
    dial();
    shoot(u"connecting"_qs);

    service.setState(u"connected"_qs, u"connected"_qs, u"DE"_qs, 3723);
    reach(VpnStatus::connected);
    shoot(u"connected"_qs);

    registry.home().tapDial();
    service.setState(u"disconnected"_qs, u"idle"_qs);
    reach(VpnStatus::disconnected);
    dial();
    service.setState(u"disconnected"_qs, u"failed"_qs, u"DE"_qs, 0, u"N_ALL_UDP_EXHAUSTED"_qs,
                     u"handshake"_qs, u"0123456789abcdef"_qs);
    reach(VpnStatus::failed);
    shoot(u"failed"_qs);
  }
  return failures == 0 ? 0 : 1;
}
