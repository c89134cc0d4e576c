#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantList>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/settings/presentation/protocol_state.h"
#include "shared/domain/vpn_settings_repository.h"

// The protocol chooser's holder: reads the stored protocol and stores a new choice.
class ProtocolCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by SettingsHolders for each chooser")
  Q_PROPERTY(ProtocolState state READ state NOTIFY stateChanged)
  // The choices in order, each { name, title, subtitle }.
  Q_PROPERTY(QVariantList options READ options CONSTANT)

 public:
  ProtocolCubit(VpnSettingsRepository& settings, AnalyticsTracker& analytics);

  const ProtocolState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }
  static QVariantList options();

  Q_INVOKABLE void onInit();
  // The current selection again changes nothing.
  void select(VpnProtocol protocol);
  // By the value's name; an unknown name is refused.
  Q_INVOKABLE void select(const QString& name);

 signals:
  void stateChanged();

 private:
  void publish(ProtocolState next);

  VpnSettingsRepository& settings_;
  AnalyticsTracker& analytics_;
  ProtocolState state_;
};
