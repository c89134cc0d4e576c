/*
 * Turns validation results and account failures into what the sign-in screens show and log. Field
 * checks yield an optional AuthFieldError, which authFieldErrorText words per field and
 * authFieldErrorName spells for logs. A Failure from the account side becomes an AuthFormError
 * through authFormErrorFrom, and AuthBanner::of builds the banner for it. An empty optional means
 * no error at every step, giving "null", "" or a hidden banner.
 */
#include "features/auth/presentation/auth_form_errors.h"

#include "features/auth/presentation/email_validator.h"

QString authFieldErrorName(std::optional<AuthFieldError> error) {
  if (!error) return QStringLiteral("null");
  switch (*error) {
    case AuthFieldError::empty:
      return QStringLiteral("AuthFieldError.empty");
    case AuthFieldError::invalidEmail:
      return QStringLiteral("AuthFieldError.invalidEmail");
    case AuthFieldError::passwordMismatch:
      return QStringLiteral("AuthFieldError.passwordMismatch");
    case AuthFieldError::passwordTooShort:
      return QStringLiteral("AuthFieldError.passwordTooShort");
  }
  // Reached only for a value that matches no case, so it logs the same as no error.
  return QStringLiteral("null");
}

QString authFieldErrorText(AuthField field, std::optional<AuthFieldError> error) {
  if (!error) return {};
  switch (field) {
    case AuthField::email:
      if (*error == AuthFieldError::invalidEmail) return u"Enter a valid email address"_qs;
      if (*error == AuthFieldError::empty) return u"Enter your email"_qs;
      break;
    case AuthField::password:
      if (*error == AuthFieldError::passwordTooShort) return u"Use at least 8 characters"_qs;
      if (*error == AuthFieldError::empty) return u"Enter your password"_qs;
      break;
    case AuthField::confirm:
      if (*error == AuthFieldError::passwordMismatch) return u"Passwords don’t match"_qs;
      if (*error == AuthFieldError::empty) return u"Repeat your password"_qs;
      break;
  }
  // A pairing the field never shows, such as email with passwordMismatch, falls through to "" just
  // like no error.
  return {};
}

std::optional<AuthFieldError> validateEmail(const QString& email) {
  // Blank is checked on the trimmed text first, so "   " reports empty rather than invalidEmail.
  if (email.trimmed().isEmpty()) return AuthFieldError::empty;
  if (!EmailValidator::isValid(email)) return AuthFieldError::invalidEmail;
  return std::nullopt;
}

AuthFormError authFormErrorFrom(const Failure& failure) {
  // Failure is a variant and the first matching alternative decides; any alternative not listed
  // here maps to unknown, which shows the generic banner.
  if (std::holds_alternative<AccountNotFoundFailure>(failure))
    return AuthFormError::accountNotFound;
  if (std::holds_alternative<UnauthorizedFailure>(failure))
    return AuthFormError::invalidCredentials;
  if (std::holds_alternative<NetworkFailure>(failure)) return AuthFormError::noInternet;
  if (std::holds_alternative<EmailTakenFailure>(failure)) return AuthFormError::emailTaken;
  if (std::holds_alternative<WeakPasswordFailure>(failure)) return AuthFormError::weakPassword;
  return AuthFormError::unknown;
}

AuthBanner AuthBanner::of(std::optional<AuthFormError> error) {
  // No error gives a default banner: shown is false and title, text and icon are empty.
  if (!error) return {};
  switch (*error) {
    case AuthFormError::accountNotFound:
      return {true, u"Account not found"_qs,
              u"We couldn’t find an account with this email. Check the spelling and try again."_qs,
              u"person_search"_qs};
    case AuthFormError::invalidCredentials:
      return {true, u"Incorrect password"_qs, u"Check your password and try again, or reset it."_qs,
              u"lock"_qs};
    case AuthFormError::noInternet:
      return {true, u"No internet connection"_qs,
              u"Check your Wi-Fi or mobile data and try again."_qs, u"wifi_off"_qs};
    case AuthFormError::emailTaken:
      return {
          true, u"Email already registered"_qs,
          u"An account with this email already exists. Log in instead, or reset the password."_qs,
          u"alternate_email"_qs};
    case AuthFormError::weakPassword:
      return {true, u"Password too weak"_qs,
              u"Choose a longer password that is harder to guess."_qs, u"password"_qs};
    case AuthFormError::unknown:
      // unknown breaks out to the generic banner below, as would any value that matches no case.
      break;
  }
  return {true, u"Something went wrong"_qs, u"Please try again in a moment."_qs,
          u"error_outline"_qs};
}
