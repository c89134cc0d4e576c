/*
 * Holds the create-account form as one value that RegisterCubit copies, edits and replaces. QML
 * reads the per-field error texts, the banner and canSubmit instead of the raw optionals.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

#include "features/auth/presentation/auth_form_errors.h"

// The form that creates an account. Replaced whole on every change.
class RegisterState {
  Q_GADGET
  QML_VALUE_TYPE(registerState)
  Q_PROPERTY(bool isPasswordVisible MEMBER isPasswordVisible CONSTANT)
  Q_PROPERTY(bool isConfirmVisible MEMBER isConfirmVisible CONSTANT)
  Q_PROPERTY(QString emailErrorText READ emailErrorText CONSTANT)
  Q_PROPERTY(QString passwordErrorText READ passwordErrorText CONSTANT)
  Q_PROPERTY(QString confirmErrorText READ confirmErrorText CONSTANT)
  Q_PROPERTY(AuthBanner banner READ banner CONSTANT)
  Q_PROPERTY(bool isSubmitting MEMBER isSubmitting CONSTANT)
  Q_PROPERTY(bool isRegistered MEMBER isRegistered CONSTANT)
  Q_PROPERTY(bool canSubmit READ canSubmit CONSTANT)
  Q_PROPERTY(bool showsTermsOfUse MEMBER showsTermsOfUse CONSTANT)
  Q_PROPERTY(bool showsPrivacyPolicy MEMBER showsPrivacyPolicy CONSTANT)

 public:
  QString email;
  QString password;
  QString confirm;
  bool isPasswordVisible = false;
  bool isConfirmVisible = false;
  // Each error stays set until its own field changes or submit recomputes it.
  std::optional<AuthFieldError> emailError;
  std::optional<AuthFieldError> passwordError;
  std::optional<AuthFieldError> confirmError;
  // Cleared by any text edit and by a submit that passes validation; the visibility toggles leave
  // it alone.
  std::optional<AuthFormError> formError;
  bool isSubmitting = false;
  bool isRegistered = false;
  // Both start true, and no RegisterCubit method changes them.
  bool showsTermsOfUse = true;
  bool showsPrivacyPolicy = true;

  QString emailErrorText() const { return authFieldErrorText(AuthField::email, emailError); }
  QString passwordErrorText() const {
    return authFieldErrorText(AuthField::password, passwordError);
  }
  QString confirmErrorText() const { return authFieldErrorText(AuthField::confirm, confirmError); }
  AuthBanner banner() const { return AuthBanner::of(formError); }
  bool canSubmit() const {
    // Checks only that all three fields are filled and nothing is running. Length and match are
    // left to submit, so "abc" with "abd" enables the button and then shows both passwordTooShort
    // and passwordMismatch.
    return !email.trimmed().isEmpty() && !password.isEmpty() && !confirm.isEmpty() && !isSubmitting;
  }

  // Compares every field, which is how publish drops unchanged states.
  bool operator==(const RegisterState&) const = default;
};
