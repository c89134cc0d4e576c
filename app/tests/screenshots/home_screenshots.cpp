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
#include "screenshot_window.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

bool waitForStatus(ServiceRegistry& registry, VpnStatus status) {
  return QTest::qWaitFor([&] { return registry.connection().connection().status == status; },
                         10000);
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  const std::optional<QDir> out = screenshots::outputFolder(argc, argv);
  if (!out) return 2;
  const QString suffix =
      qEnvironmentVariableIntValue("QT_SCALE_FACTOR") == 2 ? u"@2x"_qs : QString();

  int failures = 0;
  const VpnServer germany{u"de"_qs, u"de"_qs, u"Germany"_qs, u"Frankfurt, Berlin"_qs, 38};
  // A fresh app for each width, from its splash on, so each series starts as a person's does.
  for (const int width : {600, 800, 1200}) {
    ScriptedService service;
    ServiceRegistry& registry = service.registry();
    QQmlApplicationEngine engine;
    QQuickWindow* window = screenshots::openApp(registry, engine);
    if (!window) return 1;
    window->resize(width, 860);
    const auto shoot = [&](const QString& state) {
      QTest::qWait(1200);  // let transitions and cross-fades settle
      if (!screenshots::save(*window, *out, u"home-%1-%2%3"_qs.arg(state).arg(width).arg(suffix))) {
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
