/*
 * Keeps the app-wide account state in step with the session repository. The constructor seeds the
 * state from the current account, then listens for account changes and for sessions the app ended
 * itself; each replaces the whole state through emitState. Sign-out runs as an unawaited task
 * whose end signals the screens, and foreground refreshes are rate-limited with the injected
 * clock.
 */
#include "features/account/presentation/account_cubit.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/logger/app_log.h"
#include "core/utils/start_task.h"
#include "shared/data/auth/firebase_session.h"

namespace {

constexpr qint64 kResumeRefreshIntervalSeconds = 5 * 60;

}  // namespace

AccountCubit::AccountCubit(SessionRepository& sessions, AnalyticsTracker& analytics,
                           VpnRepository& vpn, Clock& clock)
    : sessions_(sessions), analytics_(analytics), vpn_(vpn), clock_(clock) {
  // Seeded before listening, so the state is right even if no change is ever broadcast.
  state_.account = sessions_.currentAccount();
  accountListener_ = sessions_.watchAccount().listen(
      this, [this](const std::optional<Account>& account) { onAccount(account); });
  sessionEndListener_ = sessions_.sessionEnds().listen(
      this, [this](SessionEndReason reason) { onSessionEnded(reason); });
}

// Cutting both connections keeps deliveries still queued from reaching a cubit that is being
// destroyed.
AccountCubit::~AccountCubit() { close(); }

// Returns the registry's shared instance rather than making one for QML.
AccountCubit* AccountCubit::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).account();
}

void AccountCubit::close() {
  disconnect(accountListener_);
  disconnect(sessionEndListener_);
}

QCoro::Task<> AccountCubit::signOut() {
  appLog(QStringLiteral("Account: log out — disconnect, release the VPN grant, end the session"));
  // Each step is awaited before the next, so the grant is released only after the tunnel is down,
  // and the session ends last.
  co_await vpn_.disconnect();
  co_await vpn_.releaseAccess();
  co_await sessions_.signOut();
  analytics_.track(AnalyticsEvent::logout());
}

void AccountCubit::startSignOut() {
  // `signedOut` is emitted only if this cubit still lives when sign-out completes. A thrown error
  // is logged instead.
  startTask(this, QStringLiteral("Account: log out"), signOut(), [this] { emit signedOut(); });
}

QCoro::Task<> AccountCubit::refreshOnResume() {
  if (!state_.isSignedIn()) co_return;
  const qint64 now = clock_.nowSeconds();
  // Example: after a refresh at 1000 s, a resume at 1200 s is skipped (200 < 300), and one at 1300
  // s refreshes.
  if (lastResumeRefresh_ && now - *lastResumeRefresh_ < kResumeRefreshIntervalSeconds) co_return;
  // Stored before the await, so a second resume during a slow refresh is throttled too.
  lastResumeRefresh_ = now;
  appLog(QStringLiteral("W2W-1702: foreground — refreshing the account"));
  co_await sessions_.refresh();
}

void AccountCubit::sessionEndHandled() {
  // nullptr keeps the account, while the producer's empty optional clears the ended session.
  emitState(state_.copyWith(nullptr, [] { return std::optional<SessionEndReason>(); }));
}

void AccountCubit::onAccount(const std::optional<Account>& account) {
  appLog(account ? QStringLiteral("Account: signed in, uid=%1").arg(shortUid(account->id))
                 : QStringLiteral("Account: signed out"));
  // The producer replaces the account even when it is empty, which is how signing out reaches the
  // state.
  emitState(state_.copyWith([account] { return account; }));
}

void AccountCubit::onSessionEnded(SessionEndReason reason) {
  const QString name = sessionEndReasonName(reason);
  appLog(QStringLiteral("Account: session ended by the app: %1").arg(name));
  analytics_.track(AnalyticsEvent::sessionEnded(name));
  // The reason stays in the state until sessionEndHandled clears it.
  emitState(state_.copyWith(nullptr, [reason] { return std::optional(reason); }));
}

void AccountCubit::emitState(AccountState state) {
  state_ = std::move(state);
  stateReplaced();
  emit stateChanged();
}
