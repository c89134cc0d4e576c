#pragma once

#include <memory>

#include "core/analytics/analytics_tracker.h"

// Sends what the tracker reports somewhere; exchangeable while the app runs.
class AnalyticsBackend {
 public:
  virtual ~AnalyticsBackend() = default;

  virtual void send(const QString& name, const QVariantMap& params) = 0;
  virtual void screen(const QString& name) = 0;
  virtual void setUserProperty(const QString& name, const QString& value) = 0;
  // Hands on what is waiting now rather than later.
  virtual void flush() = 0;
};

// Drops everything: the back end until analytics has started.
class NoopAnalyticsBackend final : public AnalyticsBackend {
 public:
  void send(const QString&, const QVariantMap&) override {}
  void screen(const QString&) override {}
  void setUserProperty(const QString&, const QString&) override {}
  void flush() override {}
};

// The one tracker of the process; forwards to its current back end. A back end that throws
// costs a log line, never the caller.
class AnalyticsService final : public AnalyticsTracker {
 public:
  AnalyticsService();

  void useBackend(std::unique_ptr<AnalyticsBackend> backend);

  void track(const AnalyticsEvent& event) override;
  void screen(const QString& name) override;
  void setUserProperty(const QString& name, const QString& value) override;
  // When the app leaves the foreground, and once the user has consented.
  void flush();

 private:
  template <typename Call>
  void guarded(Call call);

  std::unique_ptr<AnalyticsBackend> backend_;
};
