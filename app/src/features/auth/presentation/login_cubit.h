#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/auth/presentation/login_state.h"
#include "shared/domain/legal_links.h"
#include "shared/domain/session_repository.h"

// The log-in screen's holder: checks the form, signs in with e-mail and password, and
// publishes `isSignedIn` for the screen to leave on.
class LoginCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by AuthHolders for each screen")
  Q_PROPERTY(LoginState state READ state NOTIFY stateChanged)

 public:
  LoginCubit(SessionRepository& session, AnalyticsTracker& analytics, LegalLinks& legal);

  const LoginState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  Q_INVOKABLE void emailChanged(const QString& email);
  Q_INVOKABLE void passwordChanged(const QString& password);
  Q_INVOKABLE void togglePasswordVisibility();
  // Ignored while a submission runs.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void openTermsOfUse();
  Q_INVOKABLE void openPrivacyPolicy();

 signals:
  void stateChanged();

 private:
  void publish(LoginState next);

  SessionRepository& session_;
  AnalyticsTracker& analytics_;
  LegalLinks& legal_;
  LoginState state_;
};
