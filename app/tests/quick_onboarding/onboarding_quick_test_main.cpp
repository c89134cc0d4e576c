#include <QtQml/qqmlextensionplugin.h>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <list>

#include "testing/scripted_account_app.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

// A fresh profile per test file: nothing accepted, nothing seen, nobody signed in, over a
// scripted account and tunnel service. QML reaches the account's script as `session` and the
// stored first-run flags as `flags`.
class FirstRunApp : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool consentAccepted READ consentAccepted)
  Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted)

 public:
  ServiceRegistry& registry() { return app_.registry(); }
  ScriptedSessionRepository& session() { return app_.session(); }
  bool consentAccepted() { return app_.registry().appState().isConsentAccepted(); }
  bool onboardingCompleted() { return app_.registry().appState().isOnboardingCompleted(); }

 private:
  ScriptedAccountApp app_;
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
