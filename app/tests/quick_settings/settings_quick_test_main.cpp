#include <QtQml/qqmlextensionplugin.h>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <list>

#include "settings_app.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

// Each test file gets an engine of its own and, with it, an app over scripts; QML reaches
// them as `settingsApp`.
class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    SettingsApp& app = apps_.emplace_back();
    app.registry().attachTo(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("settingsApp"), &app);
  }

 private:
  std::list<SettingsApp> apps_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_settings_screens, Setup)

#include "settings_quick_test_main.moc"
