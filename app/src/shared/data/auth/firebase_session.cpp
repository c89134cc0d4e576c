/*
 * Gives the session record its value operations: a changed copy, a freshness check for the ID
 * token, and the one-object JSON stored form. toJson writes every field, with absent ones as null;
 * fromJson insists only on a string uid and refresh_token and reads the rest leniently.
 */
#include "shared/data/auth/firebase_session.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A token stops being fresh this many seconds before its expiry: one expiring at 10:00:00 is stale
// from 09:55:00.
constexpr int kFreshnessMarginSeconds = 300;

// Missing, null and non-string values all read as nullopt, so a uid of 7 counts as absent.
std::optional<QString> optionalString(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isString()) return value.toString();
  return std::nullopt;
}

QJsonValue orNull(const std::optional<QString>& value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace

FirebaseSession FirebaseSession::copyWith(std::optional<QString> uid,
                                          std::optional<QString> refreshToken,
                                          std::optional<bool> isAnonymous, Producer<QString> email,
                                          Producer<QString> idToken,
                                          Producer<QDateTime> idTokenExpiry) const {
  // An empty argument keeps the copied field; a producer that is set is always called, so one
  // returning nullopt clears its field.
  FirebaseSession next = *this;
  if (uid) next.uid = *uid;
  if (refreshToken) next.refreshToken = *refreshToken;
  if (isAnonymous) next.isAnonymous = *isAnonymous;
  if (email) next.email = email();
  if (idToken) next.idToken = idToken();
  if (idTokenExpiry) next.idTokenExpiry = idTokenExpiry();
  return next;
}

bool FirebaseSession::hasFreshIdToken(const QDateTime& now) const {
  // The comparison is strict: with exactly 300 seconds left the token is no longer fresh.
  return idToken && idTokenExpiry && now < idTokenExpiry->addSecs(-kFreshnessMarginSeconds);
}

QString FirebaseSession::toJson() const {
  QJsonObject object{
      {"uid", uid},
      {"refresh_token", refreshToken},
      {"is_anonymous", isAnonymous},
      {"email", orNull(email)},
      {"id_token", orNull(idToken)},
      {"id_token_expiry", idTokenExpiry
                              ? QJsonValue(idTokenExpiry->toLocalTime().toString(Qt::ISODateWithMs))
                              : QJsonValue(QJsonValue::Null)},
  };
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<FirebaseSession> FirebaseSession::fromJson(const QString& json, QString* error) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
  auto unreadable = [&](const QString& why) -> std::optional<FirebaseSession> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!document.isObject()) {
    // Broken JSON reports the parser's message; valid JSON that is not an object, such as [], gets
    // "not an object".
    return unreadable(parseError.error != QJsonParseError::NoError
                          ? parseError.errorString()
                          : QStringLiteral("not an object"));
  }
  const QJsonObject object = document.object();
  const auto uid = optionalString(object, "uid");
  const auto refreshToken = optionalString(object, "refresh_token");
  if (!uid) return unreadable(QStringLiteral("no uid"));
  if (!refreshToken) return unreadable(QStringLiteral("no refresh_token"));

  FirebaseSession session{*uid, *refreshToken, true, std::nullopt, std::nullopt, std::nullopt};
  const QJsonValue anonymous = object.value(QLatin1String("is_anonymous"));
  // A missing or non-boolean flag reads as anonymous.
  session.isAnonymous = anonymous.isBool() ? anonymous.toBool() : true;
  session.email = optionalString(object, "email");
  session.idToken = optionalString(object, "id_token");
  if (const auto expiry = optionalString(object, "id_token_expiry")) {
    // Stored without a zone: local time.
    QDateTime parsed = QDateTime::fromString(*expiry, Qt::ISODateWithMs);
    // An unparsable expiry such as "soon" leaves the expiry unset instead of rejecting the whole
    // record.
    if (parsed.isValid()) session.idTokenExpiry = parsed;
  }
  return session;
}

QString shortUid(const std::optional<QString>& uid) {
  // "abcdefg" prints as "abcdef…"; six characters or fewer print whole.
  if (!uid || uid->isEmpty()) return QStringLiteral("none");
  if (uid->size() > 6) return uid->left(6) + QStringLiteral("…");
  return *uid;
}
