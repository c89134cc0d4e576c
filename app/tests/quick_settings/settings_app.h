#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

#include "app/di/service_registry.h"
#include "shared/data/services/preference_keys.h"
#include "testing/returning_user.h"
#include "testing/scripted_diagnostics_repository.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

// The app's whole composition with a scripted account, log export and tunnel service. QML
// reaches the scripts through it: `settingsApp.session`, `settingsApp.diagnostics`, and the
// service's answer to the kill switch.
class SettingsApp : public QObject {
  Q_OBJECT
  Q_PROPERTY(ScriptedSessionRepository* session READ session CONSTANT)
  Q_PROPERTY(ScriptedDiagnosticsRepository* diagnostics READ diagnostics CONSTANT)
  Q_PROPERTY(QString version READ version CONSTANT)

 public:
  SettingsApp() {
    auto platform = std::make_unique<ScriptedPlatform>();
    platform_ = platform.get();
    auto session = std::make_unique<ScriptedSessionRepository>();
    session_ = session.get();
    auto diagnostics = std::make_unique<ScriptedDiagnosticsRepository>();
    diagnostics_ = diagnostics.get();
    registry_ = std::make_unique<ServiceRegistry>(
        std::move(platform), dir_.filePath(QStringLiteral("prefs.ini")), std::move(session),
        std::make_unique<CountingLegalLinks>(), std::move(diagnostics));
    markFirstRunDone(*registry_);
  }

  ServiceRegistry& registry() { return *registry_; }
  ScriptedSessionRepository* session() { return session_; }
  ScriptedDiagnosticsRepository* diagnostics() { return diagnostics_; }
  QString version() { return registry_->appInfo().version(); }

  // The service refuses the kill switch with `reason`; "" makes it have none to apply.
  Q_INVOKABLE void refuseKillSwitch(const QString& reason) {
    platform_->killSwitchRefusal = reason.isEmpty() ? std::nullopt : std::optional<QString>(reason);
  }
  // What is stored under a switch's key ("kill_switch", …), as the next start reads it.
  Q_INVOKABLE bool storedSwitch(const QString& key) {
    return registry_->preferences().getBool(key.toUtf8().constData());
  }
  Q_INVOKABLE QString storedProtocol() {
    return registry_->preferences().getString(preference_keys::protocol).value_or(QString());
  }

 private:
  QTemporaryDir dir_;
  ScriptedPlatform* platform_;
  ScriptedSessionRepository* session_;
  ScriptedDiagnosticsRepository* diagnostics_;
  std::unique_ptr<ServiceRegistry> registry_;
};
