#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/auth/presentation/register_state.h"
#include "shared/domain/legal_links.h"
#include "shared/domain/session_repository.h"

// The holder of the screen that creates an account: checks the form, registers the e-mail
// and password, and publishes `isRegistered` for the screen to leave on.
class RegisterCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by AuthHolders for each screen")
  Q_PROPERTY(RegisterState state READ state NOTIFY stateChanged)

 public:
  static constexpr qsizetype kShortestPassword = 8;

  RegisterCubit(SessionRepository& session, AnalyticsTracker& analytics, LegalLinks& legal);

  const RegisterState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  Q_INVOKABLE void emailChanged(const QString& email);
  Q_INVOKABLE void passwordChanged(const QString& password);
  Q_INVOKABLE void confirmChanged(const QString& confirm);
  Q_INVOKABLE void togglePasswordVisibility();
  Q_INVOKABLE void toggleConfirmVisibility();
  // Ignored while a submission runs.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void openTermsOfUse();
  Q_INVOKABLE void openPrivacyPolicy();

 signals:
  void stateChanged();

 private:
  void publish(RegisterState next);

  SessionRepository& session_;
  AnalyticsTracker& analytics_;
  LegalLinks& legal_;
  RegisterState state_;
};
