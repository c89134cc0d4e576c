/*
 * Keeps the rating sheet's stars and sent flag. starsChanged and submit each change a copy of the
 * state and publish it only when it differs.
 */
#include "features/settings/presentation/rate_app_cubit.h"

RateAppCubit::RateAppCubit(AnalyticsTracker& analytics) : analytics_(analytics) {}

void RateAppCubit::starsChanged(int stars) {
  if (stars < 1 || stars > 5 || state_.isSubmitted) return;
  RateAppState next = state_;
  next.stars = stars;
  publish(next);
}

void RateAppCubit::submit() {
  if (!state_.canSubmit()) return;
  // Tracked before the flag is raised; canSubmit then blocks a second send.
  analytics_.track(AnalyticsEvent::rateUsSubmit(state_.stars));
  RateAppState next = state_;
  next.isSubmitted = true;
  publish(next);
}

void RateAppCubit::publish(RateAppState next) {
  if (next == state_) return;
  state_ = next;
  stateReplaced();
  emit stateChanged();
}
