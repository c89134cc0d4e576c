#pragma once

#include <QTemporaryDir>
#include <memory>

#include "app/di/service_registry.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

// The app's whole composition over a scripted account and tunnel service, with a fresh profile
// in a folder of its own: the sign-in and first-run screens' tests make one per test file.
class ScriptedAccountApp {
 public:
  ScriptedAccountApp() {
    auto session = std::make_unique<ScriptedSessionRepository>();
    session_ = session.get();
    registry_ = std::make_unique<ServiceRegistry>(
        std::make_unique<ScriptedPlatform>(), dir_.filePath(QStringLiteral("prefs.ini")),
        std::move(session), std::make_unique<CountingLegalLinks>());
  }

  ServiceRegistry& registry() { return *registry_; }
  ScriptedSessionRepository& session() { return *session_; }

 private:
  QTemporaryDir dir_;
  ScriptedSessionRepository* session_;
  std::unique_ptr<ServiceRegistry> registry_;
};
