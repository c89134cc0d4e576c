#pragma once

#include <QObject>

#include "shared/domain/session_repository.h"

class FirebaseAuthRestClient;
class CloudFunctionsClient;
class SecureStorageService;

// The identity session seen as the app's signed-in user: only a registered session yields an
// Account, which is kept in the secure store while signed in. An account is adopted only while
// the identity client still holds the session it came from, so a late sign-in can never undo
// a sign-out or a newer sign-in.
class SessionRepositoryImpl final : public QObject, public SessionRepository {
 public:
  SessionRepositoryImpl(FirebaseAuthRestClient& auth, CloudFunctionsClient& functions,
                        SecureStorageService& store);

  QCoro::Task<> restore() override;
  QCoro::Task<Result<Account>> signIn(QString email, QString password) override;
  QCoro::Task<Result<Account>> signInWithLink(QString token) override;
  QCoro::Task<Result<Account>> registerAccount(QString email, QString password) override;
  QCoro::Task<Result<>> sendPasswordReset(QString email) override;
  QCoro::Task<Result<>> signOut() override;
  QCoro::Task<Result<Account>> refresh() override;

  AccountStream& watchAccount() override { return accounts_; }
  const std::optional<Account>& currentAccount() const override { return account_; }
  SessionEndStream& sessionEnds() override { return sessionEnds_; }

 private:
  QCoro::Task<std::optional<Account>> loadAccount();
  QCoro::Task<Result<Account>> completeSignIn(QString method);
  void onRevoked(bool registered);
  void setAccount(std::optional<Account> account);
  bool hasRegisteredSession() const;

  FirebaseAuthRestClient& auth_;
  CloudFunctionsClient& functions_;
  SecureStorageService& store_;
  std::optional<Account> account_;
  AccountStream accounts_;
  SessionEndStream sessionEnds_;
};
