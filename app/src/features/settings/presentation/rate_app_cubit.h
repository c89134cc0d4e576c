#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/settings/presentation/rate_app_state.h"

// The rating sheet's holder: one to five stars, sent once to analytics and nowhere else.
class RateAppCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by SettingsHolders for each sheet")
  Q_PROPERTY(RateAppState state READ state NOTIFY stateChanged)

 public:
  explicit RateAppCubit(AnalyticsTracker& analytics);

  const RateAppState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  // Only 1 to 5, and only before the rating was sent.
  Q_INVOKABLE void starsChanged(int stars);
  // Only with a star chosen, and only once.
  Q_INVOKABLE void submit();

 signals:
  void stateChanged();

 private:
  void publish(RateAppState next);

  AnalyticsTracker& analytics_;
  RateAppState state_;
};
