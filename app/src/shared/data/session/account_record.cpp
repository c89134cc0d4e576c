/*
 * Converts an Account to and from its compact JSON record. Reading fails, with a reason in
 * `error`, unless the text is a JSON object whose "id" and "email" are both strings.
 */
#include "shared/data/session/account_record.h"

#include <QJsonDocument>
#include <QJsonObject>

QString accountToJson(const Account& account) {
  return QString::fromUtf8(QJsonDocument(QJsonObject{{"id", account.id}, {"email", account.email}})
                               .toJson(QJsonDocument::Compact));
}

std::optional<Account> accountFromJson(const QString& json, QString* error) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
  // A document that is not an object gives an empty object here, so the single check below also
  // covers text that did not parse.
  const QJsonObject object = document.object();
  const QJsonValue id = object.value("id");
  const QJsonValue email = object.value("email");
  if (!document.isObject() || !id.isString() || !email.isString()) {
    *error = parseError.error != QJsonParseError::NoError
                 ? parseError.errorString()
                 : QStringLiteral("\"id\" and \"email\" must be strings");
    return std::nullopt;
  }
  return Account{id.toString(), email.toString()};
}
