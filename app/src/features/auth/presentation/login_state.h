/*
 * Holds the log-in form as one value that LoginCubit copies, edits and replaces. QML reads the
 * derived error texts, the banner and canSubmit rather than the raw optionals.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

#include "features/auth/presentation/auth_form_errors.h"

// The log-in form. Replaced whole on every change.
class LoginState {
  Q_GADGET
  QML_VALUE_TYPE(loginState)
  Q_PROPERTY(QString trimmedEmail READ trimmedEmail CONSTANT)
  Q_PROPERTY(bool isPasswordVisible MEMBER isPasswordVisible CONSTANT)
  Q_PROPERTY(QString emailErrorText READ emailErrorText CONSTANT)
  Q_PROPERTY(QString passwordErrorText READ passwordErrorText CONSTANT)
  Q_PROPERTY(AuthBanner banner READ banner CONSTANT)
  Q_PROPERTY(bool isSubmitting MEMBER isSubmitting CONSTANT)
  Q_PROPERTY(bool isSignedIn MEMBER isSignedIn CONSTANT)
  Q_PROPERTY(bool canSubmit READ canSubmit CONSTANT)
  Q_PROPERTY(bool showsTermsOfUse MEMBER showsTermsOfUse CONSTANT)
  Q_PROPERTY(bool showsPrivacyPolicy MEMBER showsPrivacyPolicy CONSTANT)

 public:
  QString email;
  QString password;
  bool isPasswordVisible = false;
  std::optional<AuthFieldError> emailError;
  std::optional<AuthFieldError> passwordError;
  std::optional<AuthFormError> formError;
  bool isSubmitting = false;
  bool isSignedIn = false;
  bool showsTermsOfUse = true;
  bool showsPrivacyPolicy = true;

  // This is the address sign-in receives, so spaces around the typed email never reach signIn.
  QString trimmedEmail() const { return email.trimmed(); }
  QString emailErrorText() const { return authFieldErrorText(AuthField::email, emailError); }
  QString passwordErrorText() const {
    return authFieldErrorText(AuthField::password, passwordError);
  }
  AuthBanner banner() const { return AuthBanner::of(formError); }
  // Checks only that the fields are filled and nothing is running. The address shape is left to
  // submit, so typing "x" enables the button and then yields invalidEmail.
  bool canSubmit() const {
    return !trimmedEmail().isEmpty() && !password.isEmpty() && !isSubmitting;
  }

  // Compares every field, errors and flags included; publish relies on this to drop unchanged
  // states.
  bool operator==(const LoginState&) const = default;
};
