#pragma once

#include <QString>

#include "core/analytics/analytics_event.h"

// Where every component reports product events. Reporting never fails and never blocks the
// caller.
class AnalyticsTracker {
 public:
  virtual ~AnalyticsTracker() = default;

  virtual void track(const AnalyticsEvent& event) = 0;
  virtual void screen(const QString& name) = 0;
  virtual void setUserProperty(const QString& name, const QString& value) = 0;
};
