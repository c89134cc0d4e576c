#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

#include "core/result/failure.h"

// What is wrong with one field of a sign-in form.
enum class AuthFieldError { empty, invalidEmail, passwordMismatch, passwordTooShort };

// The fields whose errors the sign-in forms show; each words the same error its own way.
enum class AuthField { email, password, confirm };

// One banner for a whole sign-in form, made from the failure the account answered with.
enum class AuthFormError {
  accountNotFound,
  invalidCredentials,
  noInternet,
  emailTaken,
  weakPassword,
  unknown
};

// "AuthFieldError.empty", or "null" for none: the form written in the validation log lines.
QString authFieldErrorName(std::optional<AuthFieldError> error);

// The line under `field`, "" for none.
QString authFieldErrorText(AuthField field, std::optional<AuthFieldError> error);

// E-mail as every sign-in form checks it: the trimmed text is blank or not an address.
std::optional<AuthFieldError> validateEmail(const QString& email);

AuthFormError authFormErrorFrom(const Failure& failure);

// The banner as a screen shows it; `shown` is false when the form has no error.
class AuthBanner {
  Q_GADGET
  QML_VALUE_TYPE(authBanner)
  Q_PROPERTY(bool shown MEMBER shown CONSTANT)
  Q_PROPERTY(QString title MEMBER title CONSTANT)
  Q_PROPERTY(QString text MEMBER text CONSTANT)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT)  // a ligature of the icon font

 public:
  static AuthBanner of(std::optional<AuthFormError> error);

  bool shown = false;
  QString title;
  QString text;
  QString icon;

  bool operator==(const AuthBanner&) const = default;
};
