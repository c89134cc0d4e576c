/*
 * Keeps the app's signed-in account in step with the identity client's session. Restore, the three
 * sign-in paths and refresh all end in loadAccount or setAccount, which publish the account to the
 * field and the stream together. Only a registered session yields an account, and that account is
 * written to the secure store. After each await the code checks that the identity client still
 * holds the same uid before it adopts a result. A token revocation clears the account and the
 * stored record at once.
 */
#include "shared/data/session/session_repository_impl.h"

#include <QCoroSignal>
#include <chrono>
#include <memory>

#include "core/logger/app_log.h"
#include "core/utils/latch.h"
#include "core/utils/start_task.h"
#include "shared/data/auth/firebase_auth_rest_client.h"
#include "shared/data/services/secure_storage_service.h"
#include "shared/data/session/account_record.h"
#include "shared/data/session/cloud_functions_client.h"

namespace {

// How long start-up waits for a first anonymous session before it goes on without one.
constexpr std::chrono::seconds kAnonymousSignUpWait{3};

void sessionLog(const QString& message, std::optional<LogLevel> level = std::nullopt) {
  appLog(QStringLiteral("W2W-1702 session: ") + message, level);
}

// Account details for log lines; the e-mail stays out of them.
QString describe(const Account& account) {
  // Logs the uid through shortUid and, for the e-mail, only whether one is known: "present" or
  // "none".
  return QStringLiteral("uid=%1 email=%2")
      .arg(shortUid(account.id),
           account.email.isEmpty() ? QStringLiteral("none") : QStringLiteral("present"));
}

}  // namespace

SessionRepositoryImpl::SessionRepositoryImpl(FirebaseAuthRestClient& auth,
                                             CloudFunctionsClient& functions,
                                             SecureStorageService& store)
    : auth_(auth), functions_(functions), store_(store) {
  auth_.revocations().listen(this, [this](bool registered) { onRevoked(registered); });
}

QCoro::Task<> SessionRepositoryImpl::restore() {
  co_await auth_.restore();
  const std::optional<FirebaseSession> session = auth_.session();
  if (!session) {
    sessionLog(QStringLiteral("none stored, starting an anonymous one"));
    // The latch is shared with the completion callback. That callback can run after restore has
    // already returned on timeout, so the latch must outlive this frame.
    auto signedUp = std::make_shared<Latch>();
    startTask(this, QStringLiteral("anonymous sign-up"), auth_.ensureSession(),
              [signedUp](const Result<FirebaseSession>&) { signedUp->release(); });
    // If the sign-up finished before this line, the released signal has already passed, and
    // waiting for it would only sit out the whole timeout.
    if (!signedUp->isReleased()) {
      const auto landed = co_await qCoro(
          signedUp.get(), &Latch::released,
          std::chrono::duration_cast<std::chrono::milliseconds>(kAnonymousSignUpWait));
      // On timeout, start-up goes on with no session; the sign-up task keeps running and is not
      // cancelled.
      if (!landed)
        sessionLog(QStringLiteral("anonymous sign-up still pending after 3s, continuing"));
    }
    co_return;
  }
  if (session->isAnonymous) co_return;

  std::optional<Account> cached;
  if (const auto stored = co_await store_.read(secure_storage_keys::account)) {
    QString error;
    cached = accountFromJson(*stored, &error);
    if (!cached) sessionLog(QStringLiteral("stored account unreadable (%1)").arg(error));
    // A record of another uid is dropped, so its e-mail can never be attached to this session.
    if (cached && cached->id != session->uid) cached.reset();
  }
  // The session may have changed while the store answered.
  if (!auth_.session() || auth_.session()->uid != session->uid) co_return;
  // The session's own e-mail wins. The cached e-mail fills in only when the session has none;
  // otherwise the e-mail is empty.
  const Account account{session->uid, session->email.value_or(cached ? cached->email : QString())};
  setAccount(account);
  sessionLog(
      QStringLiteral("registered account restored from the cache, %1").arg(describe(account)));
}

QCoro::Task<Result<Account>> SessionRepositoryImpl::signIn(QString email, QString password) {
  email = email.trimmed();
  const Result<FirebaseSession> session = co_await auth_.signInWithPassword(email, password);
  if (!session) {
    sessionLog(QStringLiteral("log in failed -> %1").arg(failureText(session.error())));
    // Failed attempts are reported unless the failure is a NetworkFailure. The report runs as a
    // detached task, and its outcome never changes what signIn returns.
    if (!std::holds_alternative<NetworkFailure>(session.error())) {
      startTask(this, QStringLiteral("login attempt report"),
                functions_.reportLoginAttempt(email, false));
    }
    co_return Err(session.error());
  }
  startTask(this, QStringLiteral("login attempt report"),
            functions_.reportLoginAttempt(email, true));
  co_return co_await completeSignIn(QStringLiteral("password"));
}

QCoro::Task<Result<Account>> SessionRepositoryImpl::signInWithLink(QString token) {
  const Result<FirebaseSession> session = co_await auth_.signInWithCustomToken(token);
  if (!session) {
    sessionLog(QStringLiteral("sign-in link failed -> %1").arg(failureText(session.error())));
    co_return Err(session.error());
  }
  co_return co_await completeSignIn(QStringLiteral("link"));
}

QCoro::Task<Result<Account>> SessionRepositoryImpl::registerAccount(QString email,
                                                                    QString password) {
  const Result<FirebaseSession> session =
      co_await auth_.linkWithPassword(email.trimmed(), password);
  if (!session) {
    sessionLog(QStringLiteral("register failed -> %1").arg(failureText(session.error())));
    co_return Err(session.error());
  }
  co_return co_await completeSignIn(QStringLiteral("register"));
}

QCoro::Task<Result<>> SessionRepositoryImpl::sendPasswordReset(QString email) {
  co_return co_await functions_.requestPasswordReset(email.trimmed());
}

QCoro::Task<Result<>> SessionRepositoryImpl::signOut() {
  co_await auth_.signOut();
  // The identity sign-out goes first, then the stored record is cleared, then listeners hear of
  // the empty account. The write's result is not checked, and the method reports success once both
  // awaits return.
  co_await store_.write(secure_storage_keys::account, std::nullopt);
  setAccount(std::nullopt);
  co_return Result<>{};
}

QCoro::Task<Result<Account>> SessionRepositoryImpl::refresh() {
  if (!account_ || !hasRegisteredSession()) {
    co_return Err(UnauthorizedFailure{QStringLiteral("no registered account")});
  }
  const std::optional<Account> account = co_await loadAccount();
  // loadAccount gives none when the session ended or switched while the record was written;
  // refresh reports that as unauthorized.
  if (!account) co_return Err(UnauthorizedFailure{QStringLiteral("session ended during refresh")});
  co_return *account;
}

QCoro::Task<std::optional<Account>> SessionRepositoryImpl::loadAccount() {
  if (!hasRegisteredSession()) co_return std::nullopt;
  const FirebaseSession& session = *auth_.session();
  // A known e-mail is reused only for the same uid, so after a switch of users the old user's
  // e-mail is never carried over.
  const QString known = account_ && account_->id == session.uid ? account_->email : QString();
  const Account account{session.uid, session.email.value_or(known)};
  // Captures account by reference. It is checked after the await because auth_.session() can
  // change while this coroutine is suspended.
  auto stillCurrent = [&] { return auth_.session() && auth_.session()->uid == account.id; };

  co_await store_.write(secure_storage_keys::account, accountToJson(account));
  // When a different session now holds the identity client, the record is left as written; restore
  // later drops a record whose uid does not match.
  if (!stillCurrent()) {
    // Signed out while the record was written: the record must not outlive the session.
    if (!auth_.session()) co_await store_.write(secure_storage_keys::account, std::nullopt);
    co_return std::nullopt;
  }
  setAccount(account);
  co_return account;
}

QCoro::Task<Result<Account>> SessionRepositoryImpl::completeSignIn(QString method) {
  const std::optional<Account> account = co_await loadAccount();
  if (!account) co_return Err(UnknownFailure{QStringLiteral("session lost right after sign-in")});
  sessionLog(QStringLiteral("signed in (%1) %2").arg(method, describe(*account)));
  co_return *account;
}

void SessionRepositoryImpl::onRevoked(bool registered) {
  // Without a published account (anonymous, or already signed out) a revocation changes nothing.
  if (!account_) return;
  sessionLog(QStringLiteral("refresh token revoked, registered=%1 — signing out")
                 .arg(registered ? QStringLiteral("true") : QStringLiteral("false")));
  // The erase runs detached, so the account is cleared synchronously here. sessionEnds hears only
  // of registered sessions, and always as expired.
  startTask(this, QStringLiteral("forgetting the account"),
            store_.write(secure_storage_keys::account, std::nullopt));
  setAccount(std::nullopt);
  if (registered) sessionEnds_.add(SessionEndReason::expired);
}

void SessionRepositoryImpl::setAccount(std::optional<Account> account) {
  account_ = account;
  accounts_.add(std::move(account));
}

bool SessionRepositoryImpl::hasRegisteredSession() const {
  return auth_.session() && !auth_.session()->isAnonymous;
}
