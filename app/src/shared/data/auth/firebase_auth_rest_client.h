#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <optional>

#include "core/result/result.h"
#include "core/utils/broadcaster.h"
#include "core/utils/clock.h"
#include "shared/data/auth/endpoints.h"
#include "shared/data/auth/firebase_session.h"
#include "shared/data/auth/http_post.h"
#include "shared/data/auth/single_flight.h"

class SecureStorageService;

// The only component that speaks to the identity platform. It owns the app's one identity
// session: anonymous until the user signs in or registers, kept in the secure store and its
// ID token kept fresh with the refresh token. Everything runs on the UI thread; the session is
// replaced as a whole, and a late answer for a session that was replaced meanwhile is dropped.
class FirebaseAuthRestClient final : public QObject {
 public:
  FirebaseAuthRestClient(SecureStorageService& store, Clock& clock,
                         IdentityEndpoints endpoints = IdentityEndpoints::fromBuild());

  QCoro::Task<> restore();
  // The current session, or a new anonymous one.
  QCoro::Task<Result<FirebaseSession>> ensureSession();
  // A valid ID token, creating or refreshing the session as needed; none when that failed.
  QCoro::Task<std::optional<QString>> idToken(bool forceRefresh = false);
  QCoro::Task<Result<FirebaseSession>> signInWithPassword(QString email, QString password);
  QCoro::Task<Result<FirebaseSession>> signInWithCustomToken(QString token);
  // Registers an e-mail account, on top of the anonymous session when there is one.
  QCoro::Task<Result<FirebaseSession>> linkWithPassword(QString email, QString password);
  // Forgets the session here; the platform is not told.
  QCoro::Task<> signOut();

  const std::optional<FirebaseSession>& session() const { return session_; }
  // One event per session the platform rejected: whether it was a registered one.
  Broadcaster<bool>& revocations() { return revocations_; }
  // How many token refreshes were sent to the platform so far.
  int refreshesSent() const { return refreshesSent_; }

 private:
  QCoro::Task<Result<FirebaseSession>> signUpAnonymously();
  QCoro::Task<std::optional<QString>> refresh();
  QCoro::Task<HttpAnswer> postAccounts(const QString& method, QByteArray body);
  QCoro::Task<Result<FirebaseSession>> adopt(QString label, HttpAnswer answer, bool anonymous);
  FirebaseSession withClaims(FirebaseSession session) const;
  std::optional<QDateTime> expiryAfter(const QJsonValue& seconds) const;
  QCoro::Task<> save();
  QCoro::Task<> forget();

  SecureStorageService& store_;
  Clock& clock_;
  IdentityEndpoints endpoints_;
  QNetworkAccessManager network_;
  std::optional<FirebaseSession> session_;
  Broadcaster<bool> revocations_;
  int refreshesSent_ = 0;
  SingleFlight<Result<FirebaseSession>> signUp_{this, QStringLiteral("anonymous sign-up")};
  SingleFlight<std::optional<QString>> refresh_{this, QStringLiteral("token refresh")};
};
