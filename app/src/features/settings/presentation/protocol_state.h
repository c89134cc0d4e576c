#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "shared/domain/vpn_protocol.h"

// The protocol chooser's selection.
class ProtocolState {
  Q_GADGET
  QML_VALUE_TYPE(protocolState)
  // The selected value's name ("automatic", "wireGuard", …).
  Q_PROPERTY(QString selected READ selectedName CONSTANT)

 public:
  VpnProtocol selected = VpnProtocol::automatic;

  QString selectedName() const { return vpnProtocolName(selected); }

  bool operator==(const ProtocolState&) const = default;
};
