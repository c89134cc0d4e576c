#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include "app/di/service_registry.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("orvane-vpn"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvane VPN"));
  // The log opens in the app's data directory, named above, once start-up begins; lines
  // logged before wait in memory.

  // Built after the application object and gone before it; the engine, built after the
  // registry, is gone before the registry.
  ServiceRegistry registry;
  QQmlApplicationEngine engine;
  registry.attachTo(engine);
  // The desktop hands a sign-in link over as the only argument; anything else is ignored.
  for (const QString& argument : QCoreApplication::arguments().mid(1)) {
    registry.openSignInLink(argument);
  }
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
      [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/OrvaneVpn/Main.qml")));
  return QGuiApplication::exec();
}
