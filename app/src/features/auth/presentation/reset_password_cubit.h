#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/auth/presentation/reset_password_state.h"
#include "shared/domain/session_repository.h"

// The password-reset screen's holder: sends the reset e-mail and publishes `isSent`.
class ResetPasswordCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by AuthHolders for each screen")
  Q_PROPERTY(ResetPasswordState state READ state NOTIFY stateChanged)

 public:
  // `email` fills the form in; "" for none.
  ResetPasswordCubit(SessionRepository& session, AnalyticsTracker& analytics, const QString& email);

  const ResetPasswordState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  Q_INVOKABLE void emailChanged(const QString& email);
  // Ignored while sending.
  Q_INVOKABLE void submit();
  // Back to the form's sending face, and send again.
  Q_INVOKABLE void resend();

 signals:
  void stateChanged();

 private:
  void publish(ResetPasswordState next);

  SessionRepository& session_;
  AnalyticsTracker& analytics_;
  ResetPasswordState state_;
};
