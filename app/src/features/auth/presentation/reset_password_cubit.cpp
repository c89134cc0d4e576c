/*
 * Requests a password reset for the typed address. The form starts with the address passed in.
 * submit checks it, marks the form as sending and calls sendPasswordReset, and the callback sets
 * isSent or a banner error. resend clears isSent and submits again.
 */
#include "features/auth/presentation/reset_password_cubit.h"

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

ResetPasswordCubit::ResetPasswordCubit(SessionRepository& session, AnalyticsTracker& analytics,
                                       const QString& email)
    : session_(session), analytics_(analytics) {
  // Prefilled without validation, so an invalid address shows its error only on submit.
  state_.email = email;
}

void ResetPasswordCubit::emailChanged(const QString& email) {
  ResetPasswordState next = state_;
  next.email = email;
  next.emailError.reset();
  next.formError.reset();
  publish(std::move(next));
}

void ResetPasswordCubit::submit() {
  if (state_.isSending) return;
  ResetPasswordState next = state_;
  next.emailError = validateEmail(state_.email);
  if (next.emailError) {
    publish(std::move(next));
    return;
  }
  next.isSending = true;
  next.formError.reset();
  publish(std::move(next));
  startTask(this, QStringLiteral("password reset"),
            session_.sendPasswordReset(state_.email.trimmed()), [this](const Result<>& sent) {
              // Built from the state at completion, so an address edited while waiting is kept.
              ResetPasswordState done = state_;
              done.isSending = false;
              if (sent) {
                analytics_.track(AnalyticsEvent::passwordResetSent());
                done.isSent = true;
              } else {
                appLog(QStringLiteral("ResetPassword: failed -> ") + failureText(sent.error()));
                analytics_.track(AnalyticsEvent::passwordResetFailed(sent.error()));
                done.formError = authFormErrorFrom(sent.error());
              }
              publish(std::move(done));
            });
}

void ResetPasswordCubit::resend() {
  if (state_.isSending) return;
  ResetPasswordState next = state_;
  // isSent is cleared before submitting, so if the address no longer passes, the form returns with
  // its error rather than keeping isSent true.
  next.isSent = false;
  publish(std::move(next));
  submit();
}

void ResetPasswordCubit::publish(ResetPasswordState next) {
  if (next == state_) return;
  state_ = std::move(next);
  stateReplaced();
  emit stateChanged();
}
