#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <optional>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "core/utils/clock.h"
#include "features/account/presentation/account_state.h"
#include "shared/domain/session_repository.h"
#include "shared/domain/vpn_repository.h"

class QJSEngine;
class QQmlEngine;

// The app-wide account state: whether someone is signed in, and a session that ended on its
// own until the shell has seen it.
class AccountCubit final : public StateHolder {
  Q_OBJECT
  QML_NAMED_ELEMENT(Account)
  QML_SINGLETON
  Q_PROPERTY(AccountState state READ state NOTIFY stateChanged)

 public:
  AccountCubit(SessionRepository& sessions, AnalyticsTracker& analytics, VpnRepository& vpn,
               Clock& clock);
  ~AccountCubit() override;

  static AccountCubit* create(QQmlEngine* qml, QJSEngine* js);

  const AccountState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  // Disconnects, releases the VPN grant, then ends the session.
  QCoro::Task<> signOut();
  // The screens' way to it: `signedOut` follows once it is done.
  Q_INVOKABLE void startSignOut();
  // Re-reads the account when the app comes back to the foreground, at most every 5 minutes.
  QCoro::Task<> refreshOnResume();
  void sessionEndHandled();
  // Stops following the repository.
  void close();

 signals:
  void stateChanged();
  void signedOut();

 private:
  void onAccount(const std::optional<Account>& account);
  void onSessionEnded(SessionEndReason reason);
  void emitState(AccountState state);

  SessionRepository& sessions_;
  AnalyticsTracker& analytics_;
  VpnRepository& vpn_;
  Clock& clock_;
  AccountState state_;
  QMetaObject::Connection accountListener_;
  QMetaObject::Connection sessionEndListener_;
  std::optional<qint64> lastResumeRefresh_;  // seconds since the epoch
};
