#include <QtQml/qqmlextensionplugin.h>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>
#include <list>
#include <memory>

#include "app/di/service_registry.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

// A fresh profile per test file: nothing accepted, nothing seen, nobody signed in, over a
// scripted account and tunnel service. QML reaches the account's script as `session` and the
// stored first-run flags as `flags`.
class FirstRunApp : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool consentAccepted READ consentAccepted)
  Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted)

 public:
  FirstRunApp() {
    auto session = std::make_unique<ScriptedSessionRepository>();
    session_ = session.get();
    registry_ = std::make_unique<ServiceRegistry>(
        std::make_unique<ScriptedPlatform>(), dir_.filePath(QStringLiteral("prefs.ini")),
        std::move(session), std::make_unique<CountingLegalLinks>());
  }

  ServiceRegistry& registry() { return *registry_; }
  ScriptedSessionRepository& session() { return *session_; }
  bool consentAccepted() const { return registry_->appState().isConsentAccepted(); }
  bool onboardingCompleted() const { return registry_->appState().isOnboardingCompleted(); }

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
    FirstRunApp& app = apps_.emplace_back();
    app.registry().attachTo(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("session"), &app.session());
    engine->rootContext()->setContextProperty(QStringLiteral("flags"), &app);
  }

 private:
  std::list<FirstRunApp> apps_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_onboarding_screens, Setup)

#include "onboarding_quick_test_main.moc"
