#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "core/result/result.h"
#include "shared/domain/account.h"

// The signed-in user as the rest of the app sees it. The anonymous identity session the app
// keeps for itself never shows here: only a registered session yields an Account.
class SessionRepository {
 public:
  virtual ~SessionRepository() = default;

  // Start-up: adopts the stored session, or starts an anonymous one.
  virtual QCoro::Task<> restore() = 0;
  // The e-mail is trimmed of surrounding white space.
  virtual QCoro::Task<Result<Account>> signIn(QString email, QString password) = 0;
  // `token` comes from a sign-in link.
  virtual QCoro::Task<Result<Account>> signInWithLink(QString token) = 0;
  virtual QCoro::Task<Result<Account>> registerAccount(QString email, QString password) = 0;
  virtual QCoro::Task<Result<>> sendPasswordReset(QString email) = 0;
  // Always Ok.
  virtual QCoro::Task<Result<>> signOut() = 0;
  // Re-reads the account of the registered session.
  virtual QCoro::Task<Result<Account>> refresh() = 0;

  // Every change of the current account.
  virtual AccountStream& watchAccount() = 0;
  virtual const std::optional<Account>& currentAccount() const = 0;
  // Sessions that ended on their own.
  virtual SessionEndStream& sessionEnds() = 0;
};
