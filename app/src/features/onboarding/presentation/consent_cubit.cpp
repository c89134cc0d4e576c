/*
 * Runs the consent screen. accept publishes an accepting state, stores the flag, tracks the event,
 * and then publishes accepted. The legal links pass straight through, and publish drops any state
 * equal to the current one.
 */
#include "features/onboarding/presentation/consent_cubit.h"

#include "core/logger/app_log.h"

ConsentCubit::ConsentCubit(AppStateRepository& appState, AnalyticsTracker& analytics,
                           LegalLinks& legal, bool reviewOnly)
    : appState_(appState), analytics_(analytics), legal_(legal) {
  state_.isReviewOnly = reviewOnly;
}

void ConsentCubit::accept() {
  if (state_.isAccepting || state_.isAccepted) return;
  ConsentState accepting = state_;
  accepting.isAccepting = true;
  publish(std::move(accepting));
  if (const Result<> stored = appState_.acceptConsent(); !stored) {
    appLog(QStringLiteral("Consent: not stored -> ") + failureText(stored.error()),
           LogLevel::warning);
  }
  analytics_.track(AnalyticsEvent::consentAccepted());
  // Copied from state_ again, not from accepting, so the final state builds on whatever was last
  // published.
  ConsentState accepted = state_;
  accepted.isAccepting = false;
  accepted.isAccepted = true;
  publish(std::move(accepted));
}

void ConsentCubit::openTermsOfUse() { legal_.openTermsOfUse(); }

void ConsentCubit::openPrivacyPolicy() { legal_.openPrivacyPolicy(); }

void ConsentCubit::publish(ConsentState next) {
  if (next == state_) return;
  state_ = std::move(next);
  stateReplaced();
  emit stateChanged();
}
