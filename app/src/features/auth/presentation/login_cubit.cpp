/*
 * Drives the log-in form. Each edit copies the state, changes one field, clears that field's error
 * and the banner, and goes through publish. submit validates the form, marks it busy and starts
 * the sign-in; its callback clears the busy flag and sets either isSignedIn or a banner error.
 */
#include "features/auth/presentation/login_cubit.h"

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

namespace {

const QString kMethod = QStringLiteral("password");

}  // namespace

LoginCubit::LoginCubit(SessionRepository& session, AnalyticsTracker& analytics, LegalLinks& legal)
    : session_(session), analytics_(analytics), legal_(legal) {}

void LoginCubit::emailChanged(const QString& email) {
  LoginState next = state_;
  next.email = email;
  next.emailError.reset();
  next.formError.reset();
  publish(std::move(next));
}

void LoginCubit::passwordChanged(const QString& password) {
  LoginState next = state_;
  next.password = password;
  next.passwordError.reset();
  next.formError.reset();
  publish(std::move(next));
}

void LoginCubit::togglePasswordVisibility() {
  LoginState next = state_;
  next.isPasswordVisible = !next.isPasswordVisible;
  publish(std::move(next));
}

void LoginCubit::submit() {
  // A second tap while signing in starts no second request.
  if (state_.isSubmitting) return;
  LoginState next = state_;
  next.emailError = validateEmail(state_.email);
  // No length rule at log-in: accounts made before one existed must still get in.
  next.passwordError =
      state_.password.isEmpty() ? std::optional(AuthFieldError::empty) : std::nullopt;
  // Both fields are checked before returning, so one tap shows every field error; a blank form
  // logs email=AuthFieldError.empty, passwordField=AuthFieldError.empty.
  if (next.emailError || next.passwordError) {
    appLog(QStringLiteral("Login: validation failed, email=%1, passwordField=%2")
               .arg(authFieldErrorName(next.emailError), authFieldErrorName(next.passwordError)));
    publish(std::move(next));
    return;
  }
  next.isSubmitting = true;
  next.formError.reset();
  publish(std::move(next));
  analytics_.track(AnalyticsEvent::loginSubmit());
  // publish changed only the busy flag and the banner, so state_ still holds exactly the text that
  // was validated.
  startTask(this, QStringLiteral("log in"), session_.signIn(state_.trimmedEmail(), state_.password),
            [this](const Result<Account>& signedIn) {
              // Starts from the state at completion, not at submit, so edits typed while waiting
              // are kept.
              LoginState done = state_;
              done.isSubmitting = false;
              if (signedIn) {
                analytics_.track(AnalyticsEvent::login(kMethod));
                done.isSignedIn = true;
              } else {
                appLog(QStringLiteral("Login: failed -> ") + failureText(signedIn.error()));
                analytics_.track(AnalyticsEvent::loginFailed(kMethod, signedIn.error()));
                done.formError = authFormErrorFrom(signedIn.error());
              }
              publish(std::move(done));
            });
}

void LoginCubit::openTermsOfUse() { legal_.openTermsOfUse(); }

void LoginCubit::openPrivacyPolicy() { legal_.openPrivacyPolicy(); }

void LoginCubit::publish(LoginState next) {
  // Equal states are dropped, so stateReplaced and stateChanged run only on a real change.
  if (next == state_) return;
  state_ = std::move(next);
  stateReplaced();
  emit stateChanged();
}
