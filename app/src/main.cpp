#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include "vpn_client/linux_vpn_platform.h"

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("orvane-vpn"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvane VPN"));

  QQmlApplicationEngine engine;
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
      [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/OrvaneVpn/Main.qml")));
  return QGuiApplication::exec();
}
