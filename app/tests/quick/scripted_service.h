#pragma once

#include <QDateTime>
#include <QObject>
#include <QTemporaryDir>
#include <memory>

#include "app/bootstrap.h"
#include "app/di/service_registry.h"
#include "core/utils/start_task.h"
#include "testing/returning_user.h"
#include "testing/scripted_vpn_platform.h"

// The app's whole composition over a scripted tunnel service, for the screens' tests, past the
// first run: QML sets the service's state as the real service would report it, and the app's own
// repository, controller and holders turn it into what the screens show.
class ScriptedService : public QObject {
  Q_OBJECT
  // True once start-up has run.
  Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

 public:
  ScriptedService() {
    auto platform = std::make_unique<ScriptedPlatform>();
    platform_ = platform.get();
    platform_->current = state(QStringLiteral("disconnected"), QStringLiteral("idle"));
    registry_ = std::make_unique<ServiceRegistry>(std::move(platform),
                                                  dir_.filePath(QStringLiteral("prefs.ini")));
    markFirstRunDone(*registry_);
  }

  ServiceRegistry& registry() { return *registry_; }
  bool ready() const { return ready_; }

  Q_INVOKABLE void startUp() {
    startTask(this, QStringLiteral("test start-up"), initializeServices(*registry_),
              [this](const SplashSnapshot&) {
                ready_ = true;
                emit readyChanged();
              });
  }

  // The service's state now: `connectedAgo` seconds since the tunnel came up (when up);
  // a failure when `outcome` is given.
  Q_INVOKABLE void setState(const QString& system, const QString& phase,
                            const QString& country = {}, int connectedAgo = 0,
                            const QString& outcome = {}, const QString& stage = {},
                            const QString& attemptId = {}) {
    Vpn2State next = state(system, phase);
    next.country = country;
    if (phase == u"connected") next.connectedAt = QDateTime::currentSecsSinceEpoch() - connectedAgo;
    if (!outcome.isEmpty())
      next.failure = Vpn2Failure{outcome, stage, QStringLiteral("scripted"), attemptId};
    platform_->push(next);
  }

 signals:
  void readyChanged();

 private:
  static Vpn2State state(const QString& system, const QString& phase) {
    Vpn2State state;
    state.system = system;
    state.phase = phase;
    state.updatedAt = QDateTime::currentSecsSinceEpoch();
    return state;
  }

  QTemporaryDir dir_;
  ScriptedPlatform* platform_;
  std::unique_ptr<ServiceRegistry> registry_;
  bool ready_ = false;
};
