/*
 * Turns identity-platform answers into an error code and a typed Failure by matching the code's
 * beginning against known prefix lists. authFailure and isRefreshRejection share beginsWithAny but
 * use separate lists.
 */
#include "shared/data/auth/auth_errors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <initializer_list>

namespace {

bool beginsWithAny(const QString& code, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (code.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

}  // namespace

QString authErrorCode(const HttpAnswer& answer) {
  // A body that is not JSON yields an empty object here, so the chain ends in a non-string and the
  // status fallback applies.
  const QJsonValue message =
      QJsonDocument::fromJson(answer.body).object().value("error").toObject().value("message");
  if (message.isString()) return message.toString();
  if (answer.status) return QStringLiteral("http %1").arg(*answer.status);
  return answer.errorName();
}

Failure authFailure(const HttpAnswer& answer) {
  // Transport errors and cancellations are settled before the body is read, so they never become a
  // ServerFailure.
  if (answer.isTransportError()) return NetworkFailure{answer.errorName()};
  if (answer.isCancelled()) return CancelledFailure{QStringLiteral("cancelled")};
  const QString code = authErrorCode(answer);
  // Lists are tried in order and the first match wins. For example, "WEAK_PASSWORD : too short"
  // becomes WeakPasswordFailure carrying that whole text.
  if (beginsWithAny(code, {"EMAIL_NOT_FOUND", "INVALID_PASSWORD", "INVALID_LOGIN_CREDENTIALS"})) {
    return AccountNotFoundFailure{code};
  }
  if (beginsWithAny(code, {"EMAIL_EXISTS"})) return EmailTakenFailure{code};
  if (beginsWithAny(code, {"WEAK_PASSWORD"})) return WeakPasswordFailure{code};
  if (beginsWithAny(code, {"USER_DISABLED", "INVALID_CUSTOM_TOKEN", "CREDENTIAL_MISMATCH",
                           "INVALID_ID_TOKEN", "TOKEN_EXPIRED"})) {
    return UnauthorizedFailure{code};
  }
  // Any unmatched code, including the "http <status>" fallback, lands here with the status if
  // there was one.
  return ServerFailure{code, answer.status};
}

bool isRefreshRejection(const QString& code) {
  return beginsWithAny(code, {"INVALID_REFRESH_TOKEN", "TOKEN_EXPIRED", "USER_DISABLED",
                              "USER_NOT_FOUND", "INVALID_GRANT_TYPE"});
}
