#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

// The app's one identity session. Immutable: a change builds a new one with copyWith.
struct FirebaseSession {
  QString uid;
  QString refreshToken;
  bool isAnonymous = true;
  std::optional<QString> email;
  std::optional<QString> idToken;
  std::optional<QDateTime> idTokenExpiry;  // local time

  // A producer tells "set to nothing" apart from "keep": pass one returning nullopt to clear.
  template <typename T>
  using Producer = std::function<std::optional<T>()>;

  FirebaseSession copyWith(std::optional<QString> uid = std::nullopt,
                           std::optional<QString> refreshToken = std::nullopt,
                           std::optional<bool> isAnonymous = std::nullopt,
                           Producer<QString> email = nullptr, Producer<QString> idToken = nullptr,
                           Producer<QDateTime> idTokenExpiry = nullptr) const;

  // The ID token can be used as it is: it stays valid for more than five more minutes.
  bool hasFreshIdToken(const QDateTime& now) const;

  // The stored form, one JSON object.
  QString toJson() const;
  // nullopt and `error` set when the record is unreadable.
  static std::optional<FirebaseSession> fromJson(const QString& json, QString* error = nullptr);

  bool operator==(const FirebaseSession&) const = default;
};

// How a uid appears in log lines: "none", the id itself, or its first six characters and "…".
QString shortUid(const std::optional<QString>& uid);
