#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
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
                // Events stay here for the tests to read instead of leaving for a collector.
                registry_->analytics().useBackend(std::make_unique<RecordingBackend>(events_));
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

  // The service's catalog from now on: one entry per country, {iso: "DE", cities: [...]}.
  Q_INVOKABLE void setCatalog(const QVariantList& countries) {
    Vpn2Catalog catalog;
    catalog.version = 1;
    for (const QVariant& each : countries) {
      const QVariantMap country = each.toMap();
      catalog.countries.append(Vpn2Country{country.value(u"iso"_qs).toString(),
                                           country.value(u"cities"_qs).toStringList()});
    }
    platform_->catalog = catalog;
  }
  // Catalog answers wait until releaseCatalog.
  Q_INVOKABLE void holdCatalog() {
    releaseCatalog();
    catalogGate_ = std::make_unique<Latch>();
    platform_->catalogGate = catalogGate_.get();
  }
  Q_INVOKABLE void releaseCatalog() {
    if (catalogGate_) catalogGate_->release();
  }
  Q_INVOKABLE int connects() const { return platform_->connects; }
  Q_INVOKABLE int disconnects() const { return platform_->disconnects; }
  // The names of the analytics events tracked since start-up, in order.
  Q_INVOKABLE QStringList events() const { return *events_; }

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

  // Keeps the names of the events it is given.
  class RecordingBackend final : public AnalyticsBackend {
   public:
    explicit RecordingBackend(std::shared_ptr<QStringList> names) : names_(std::move(names)) {}
    void send(const QString& name, const QVariantMap&) override { names_->append(name); }
    void screen(const QString&) override {}
    void setUserProperty(const QString&, const QString&) override {}
    void flush() override {}

   private:
    std::shared_ptr<QStringList> names_;
  };

  QTemporaryDir dir_;
  ScriptedPlatform* platform_;
  std::unique_ptr<Latch> catalogGate_;
  std::shared_ptr<QStringList> events_ = std::make_shared<QStringList>();
  std::unique_ptr<ServiceRegistry> registry_;
  bool ready_ = false;
};
