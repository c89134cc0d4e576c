#include <QtQml/qqmlextensionplugin.h>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <list>

#include "testing/returning_user.h"
#include "testing/scripted_account_app.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

// Each test file gets an engine of its own and, with it, a returning user's app over a scripted
// account; QML reaches the account's script as `session`.
class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    ScriptedAccountApp& app = apps_.emplace_back();
    markFirstRunDone(app.registry());
    app.registry().attachTo(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("session"), &app.session());
  }

 private:
  std::list<ScriptedAccountApp> apps_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_auth_screens, Setup)

#include "auth_quick_test_main.moc"
