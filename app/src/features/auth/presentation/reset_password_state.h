/*
 * Value type behind the password-reset screen: the typed e-mail, optional field and form errors,
 * and the sending and sent flags, with the error text, banner, submit switch and sent text worked
 * out from them on each read. The defaulted equality compares every field.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

#include "features/auth/presentation/auth_form_errors.h"

// The password-reset form and whether its e-mail went out. Replaced whole on every change.
class ResetPasswordState {
  Q_GADGET
  QML_VALUE_TYPE(resetPasswordState)
  Q_PROPERTY(QString email MEMBER email CONSTANT)
  Q_PROPERTY(QString emailErrorText READ emailErrorText CONSTANT)
  Q_PROPERTY(AuthBanner banner READ banner CONSTANT)
  Q_PROPERTY(bool isSending MEMBER isSending CONSTANT)
  Q_PROPERTY(bool isSent MEMBER isSent CONSTANT)
  Q_PROPERTY(bool canSubmit READ canSubmit CONSTANT)
  Q_PROPERTY(QString sentText READ sentText CONSTANT)

 public:
  QString email;
  std::optional<AuthFieldError> emailError;
  std::optional<AuthFormError> formError;
  bool isSending = false;
  bool isSent = false;

  QString emailErrorText() const { return authFieldErrorText(AuthField::email, emailError); }
  AuthBanner banner() const { return AuthBanner::of(formError); }
  // Whitespace-only input counts as empty, so "  " cannot be submitted, and a send in progress
  // also blocks submitting.
  bool canSubmit() const { return !email.trimmed().isEmpty() && !isSending; }
  // What the face shown after sending says.
  QString sentText() const {
    return u"We sent a reset link to %1. Open it on this device to create a new password."_qs.arg(
        email.trimmed());
  }

  bool operator==(const ResetPasswordState&) const = default;
};
