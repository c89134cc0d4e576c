#include <QtQml/qqmlextensionplugin.h>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <list>

#include "scripted_service.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

// Each test file gets an engine of its own and, with it, an app over a scripted service.
class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    // The module's screens are built in under qrc:/OrvaneVpn.
    engine->addImportPath(QStringLiteral("qrc:/"));
    ScriptedService& service = services_.emplace_back();
    service.registry().attachTo(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("service"), &service);
  }

 private:
  std::list<ScriptedService> services_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_screens, Setup)

#include "quick_test_main.moc"
