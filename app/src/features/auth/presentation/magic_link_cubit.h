#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <optional>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/auth/presentation/magic_link_state.h"
#include "shared/domain/session_repository.h"

// The holder of the screen that completes a sign-in link with the link's token.
class MagicLinkCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by AuthHolders for each screen")
  Q_PROPERTY(MagicLinkState state READ state NOTIFY stateChanged)

 public:
  // `token`: the link's custom token; absent or "" when the link carried none.
  MagicLinkCubit(SessionRepository& session, AnalyticsTracker& analytics,
                 std::optional<QString> token);

  const MagicLinkState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  // Signs in with the token; the screen calls it once, when it makes the holder.
  Q_INVOKABLE void onInit();

 signals:
  void stateChanged();

 private:
  void publish(MagicLinkStatus status);

  SessionRepository& session_;
  AnalyticsTracker& analytics_;
  std::optional<QString> token_;
  bool started_ = false;
  MagicLinkState state_;
};
