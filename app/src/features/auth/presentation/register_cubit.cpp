/*
 * Drives the create-account form the way log-in does, with a third field and its own visibility
 * toggle. submit runs all three checks, and only when none fails does it mark the form busy and
 * call registerAccount. The callback clears the busy flag and sets isRegistered or a banner error.
 * The password rules live here: the exact text, at least kShortestPassword long, and a confirm
 * that must equal it.
 */
#include "features/auth/presentation/register_cubit.h"

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

namespace {

const QString kMethod = QStringLiteral("password");

// The password as typed: spaces count, nothing is trimmed.
std::optional<AuthFieldError> validatePassword(const QString& password) {
  if (password.isEmpty()) return AuthFieldError::empty;
  // size() counts UTF-16 units. "1234567" has 7 and gives passwordTooShort, while "abcd efg" has 8
  // and passes because the space counts.
  if (password.size() < RegisterCubit::kShortestPassword) return AuthFieldError::passwordTooShort;
  return std::nullopt;
}

std::optional<AuthFieldError> validateConfirm(const QString& confirm, const QString& password) {
  if (confirm.isEmpty()) return AuthFieldError::empty;
  // Exact comparison with no trimming. It is checked even when the password itself failed, so both
  // lines can show.
  if (confirm != password) return AuthFieldError::passwordMismatch;
  return std::nullopt;
}

}  // namespace

RegisterCubit::RegisterCubit(SessionRepository& session, AnalyticsTracker& analytics,
                             LegalLinks& legal)
    : session_(session), analytics_(analytics), legal_(legal) {}

void RegisterCubit::emailChanged(const QString& email) {
  RegisterState next = state_;
  next.email = email;
  next.emailError.reset();
  next.formError.reset();
  publish(std::move(next));
}

void RegisterCubit::passwordChanged(const QString& password) {
  RegisterState next = state_;
  next.password = password;
  next.passwordError.reset();
  next.formError.reset();
  publish(std::move(next));
}

void RegisterCubit::confirmChanged(const QString& confirm) {
  RegisterState next = state_;
  next.confirm = confirm;
  next.confirmError.reset();
  next.formError.reset();
  publish(std::move(next));
}

void RegisterCubit::togglePasswordVisibility() {
  RegisterState next = state_;
  next.isPasswordVisible = !next.isPasswordVisible;
  publish(std::move(next));
}

void RegisterCubit::toggleConfirmVisibility() {
  RegisterState next = state_;
  next.isConfirmVisible = !next.isConfirmVisible;
  publish(std::move(next));
}

void RegisterCubit::submit() {
  // A second tap while registering starts no second request.
  if (state_.isSubmitting) return;
  RegisterState next = state_;
  next.emailError = validateEmail(state_.email);
  next.passwordError = validatePassword(state_.password);
  next.confirmError = validateConfirm(state_.confirm, state_.password);
  // All three errors are computed before this check, so one tap reports every field error.
  if (next.emailError || next.passwordError || next.confirmError) {
    appLog(QStringLiteral("W2W-1702 register: validation failed, email=%1, password=%2, confirm=%3")
               .arg(authFieldErrorName(next.emailError), authFieldErrorName(next.passwordError),
                    authFieldErrorName(next.confirmError)));
    publish(std::move(next));
    return;
  }
  next.isSubmitting = true;
  next.formError.reset();
  publish(std::move(next));
  analytics_.track(AnalyticsEvent::registerSubmit());
  startTask(
      this, QStringLiteral("register"),
      session_.registerAccount(state_.email.trimmed(), state_.password),
      [this](const Result<Account>& registered) {
        // Built from the state at completion, so edits made while waiting are kept.
        RegisterState done = state_;
        done.isSubmitting = false;
        if (registered) {
          appLog(QStringLiteral("W2W-1702 register: account created"));
          analytics_.track(AnalyticsEvent::accountRegistered(kMethod));
          done.isRegistered = true;
        } else {
          appLog(QStringLiteral("W2W-1702 register: failed -> ") + failureText(registered.error()));
          analytics_.track(AnalyticsEvent::registerFailed(kMethod, registered.error()));
          done.formError = authFormErrorFrom(registered.error());
        }
        publish(std::move(done));
      });
}

void RegisterCubit::openTermsOfUse() { legal_.openTermsOfUse(); }

void RegisterCubit::openPrivacyPolicy() { legal_.openPrivacyPolicy(); }

void RegisterCubit::publish(RegisterState next) {
  // Equal states are dropped, so stateReplaced and stateChanged run only when something differs.
  if (next == state_) return;
  state_ = std::move(next);
  stateReplaced();
  emit stateChanged();
}
