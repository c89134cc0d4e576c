#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QWindow>

#include "app/di/service_registry.h"
#include "app/single_instance.h"
#include "core/logger/app_log.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("orvane-vpn"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvane VPN"));
  // The log opens in the app's data directory, named above, once start-up begins; lines
  // logged before wait in memory.

  // The desktop hands a sign-in link over as the only argument; anything else is ignored.
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  SingleInstance instance;
  if (!instance.claim()) {
    if (instance.forward(arguments)) return 0;
    // Better a second window than none.
    appLog(QStringLiteral("Another app instance did not answer (%1); starting anyway")
               .arg(instance.error()),
           LogLevel::warning);
  }

  // Built after the application object and gone before it; the engine, built after the
  // registry, is gone before the registry.
  ServiceRegistry registry;
  QQmlApplicationEngine engine;
  registry.attachTo(engine);
  for (const QString& argument : arguments) registry.openSignInLink(argument);
  QObject::connect(&instance, &SingleInstance::activated, &registry,
                   [&registry](const QStringList& forwarded) {
                     for (const QString& argument : forwarded) registry.openSignInLink(argument);
                     for (QWindow* window : QGuiApplication::topLevelWindows()) {
                       window->show();
                       window->raise();
                       window->requestActivate();
                     }
                   });
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
      [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/OrvaneVpn/Main.qml")));
  return QGuiApplication::exec();
}
