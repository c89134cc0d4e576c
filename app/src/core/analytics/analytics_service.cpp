#include "core/analytics/analytics_service.h"

AnalyticsService::AnalyticsService() : backend_(std::make_unique<NoopAnalyticsBackend>()) {}

void AnalyticsService::useBackend(std::unique_ptr<AnalyticsBackend> backend) {
  backend_ = std::move(backend);
}

void AnalyticsService::track(const AnalyticsEvent& event) {
  backend_->send(event.name, event.params);
}

void AnalyticsService::screen(const QString& name) { backend_->screen(name); }

void AnalyticsService::setUserProperty(const QString& name, const QString& value) {
  backend_->setUserProperty(name, value);
}
