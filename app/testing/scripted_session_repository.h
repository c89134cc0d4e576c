#pragma once

#include <QCoroSignal>
#include <QList>
#include <QObject>

#include "shared/domain/legal_links.h"
#include "shared/domain/session_repository.h"

// The account as a script, for the sign-in holders and screens: it records every call and
// answers with the next scripted failure, or else success. While held, calls wait until the
// test releases them, so that a test can look at a form mid-submission.
class ScriptedSessionRepository final : public QObject, public SessionRepository {
  Q_OBJECT
  Q_PROPERTY(int callCount READ callCount NOTIFY called)

 public:
  struct Call {
    QString operation;  // "signIn", "signInWithLink", "registerAccount", "sendPasswordReset"
    QString email;
    QString password;
    QString token;
  };
  QList<Call> calls;
  QList<Failure> failures;  // answered in order, one per call, before any success

  int callCount() const { return static_cast<int>(calls.size()); }

  // Calls wait while held; letting go answers every waiting call.
  Q_INVOKABLE void hold() { held_ = true; }
  Q_INVOKABLE void release() {
    held_ = false;
    emit released();
  }
  // The next call fails with the failure of that name ("network", "unauthorized",
  // "accountNotFound", "emailTaken", "weakPassword", anything else: unknown).
  Q_INVOKABLE void failNext(const QString& kind) {
    const QString message = QStringLiteral("scripted");
    if (kind == u"network")
      failures.append(NetworkFailure{message});
    else if (kind == u"unauthorized")
      failures.append(UnauthorizedFailure{message});
    else if (kind == u"accountNotFound")
      failures.append(AccountNotFoundFailure{message});
    else if (kind == u"emailTaken")
      failures.append(EmailTakenFailure{message});
    else if (kind == u"weakPassword")
      failures.append(WeakPasswordFailure{message});
    else
      failures.append(UnknownFailure{message});
  }
  // Someone is signed in with `email`, as after a log-in elsewhere.
  Q_INVOKABLE void signInAs(const QString& email) {
    account_ = Account{QStringLiteral("uid-1"), email};
    accounts_.add(account_);
  }
  // The session ends as the app would end it, e.g. when its refresh is refused.
  void endSession(SessionEndReason reason) { ends_.add(reason); }
  Q_INVOKABLE QString lastEmail() const { return calls.isEmpty() ? QString() : calls.last().email; }
  Q_INVOKABLE QString lastOperation() const {
    return calls.isEmpty() ? QString() : calls.last().operation;
  }

  QCoro::Task<> restore() override { co_return; }
  QCoro::Task<Result<Account>> signIn(QString email, QString password) override {
    return accountCall({QStringLiteral("signIn"), email, password, {}});
  }
  QCoro::Task<Result<Account>> signInWithLink(QString token) override {
    return accountCall({QStringLiteral("signInWithLink"), {}, {}, token});
  }
  QCoro::Task<Result<Account>> registerAccount(QString email, QString password) override {
    return accountCall({QStringLiteral("registerAccount"), email, password, {}});
  }
  QCoro::Task<Result<>> sendPasswordReset(QString email) override {
    record({QStringLiteral("sendPasswordReset"), email, {}, {}});
    co_await waitWhileHeld();
    if (std::optional<Failure> failure = nextFailure()) co_return Err(*failure);
    co_return Result<>{};
  }
  QCoro::Task<Result<>> signOut() override {
    account_.reset();
    accounts_.add(account_);
    co_return Result<>{};
  }
  QCoro::Task<Result<Account>> refresh() override {
    if (!account_) co_return Err(UnauthorizedFailure{QStringLiteral("signed out")});
    co_return *account_;
  }
  AccountStream& watchAccount() override { return accounts_; }
  const std::optional<Account>& currentAccount() const override { return account_; }
  SessionEndStream& sessionEnds() override { return ends_; }

 signals:
  void called();
  void released();

 private:
  void record(Call call) {
    calls.append(std::move(call));
    emit called();
  }
  std::optional<Failure> nextFailure() {
    if (failures.isEmpty()) return std::nullopt;
    return failures.takeFirst();
  }
  QCoro::Task<> waitWhileHeld() {
    if (held_) co_await qCoro(this, &ScriptedSessionRepository::released);
  }
  QCoro::Task<Result<Account>> accountCall(Call call) {
    const QString email = call.email.isEmpty() ? QStringLiteral("link@example.com") : call.email;
    record(std::move(call));
    co_await waitWhileHeld();
    if (std::optional<Failure> failure = nextFailure()) co_return Err(*failure);
    account_ = Account{QStringLiteral("uid-1"), email};
    accounts_.add(account_);
    co_return *account_;
  }

  bool held_ = false;
  std::optional<Account> account_;
  AccountStream accounts_;
  SessionEndStream ends_;
};

// The legal links as counts of how often each was asked for.
class CountingLegalLinks final : public LegalLinks {
 public:
  int termsOpened = 0;
  int privacyOpened = 0;
  int websiteOpened = 0;
  void openTermsOfUse() override { ++termsOpened; }
  void openPrivacyPolicy() override { ++privacyOpened; }
  void openWebsite() override { ++websiteOpened; }
};
