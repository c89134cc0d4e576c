#include <QtQml/qqmlextensionplugin.h>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>
#include <list>
#include <memory>

#include "app/di/service_registry.h"
#include "testing/returning_user.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

// The app's whole composition with a scripted account and tunnel service, one per test
// file; QML reaches the account's script as `session`.
class AuthApp {
 public:
  AuthApp() {
    auto session = std::make_unique<ScriptedSessionRepository>();
    session_ = session.get();
    registry_ = std::make_unique<ServiceRegistry>(
        std::make_unique<ScriptedPlatform>(), dir_.filePath(QStringLiteral("prefs.ini")),
        std::move(session), std::make_unique<CountingLegalLinks>());
    markFirstRunDone(*registry_);
  }

  ServiceRegistry& registry() { return *registry_; }
  ScriptedSessionRepository& session() { return *session_; }

 private:
  QTemporaryDir dir_;
  ScriptedSessionRepository* session_;
  std::unique_ptr<ServiceRegistry> registry_;
};

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    AuthApp& app = apps_.emplace_back();
    app.registry().attachTo(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("session"), &app.session());
  }

 private:
  std::list<AuthApp> apps_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_auth_screens, Setup)

#include "auth_quick_test_main.moc"
