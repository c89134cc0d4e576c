#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>

#include "shared/domain/vpn_connection.h"

// The enumerations of the connection state, reachable from QML as VpnStates.Connected, ….
namespace VpnStates {
Q_NAMESPACE
QML_ELEMENT

enum class Status { Disconnected, Connecting, Connected, Disconnecting, Failed };
Q_ENUM_NS(Status)

// The tunnel failure kinds, and Cancelled and Other for failures that are no tunnel's.
enum class FailureKind {
  None,
  Catalog,
  Node,
  Access,
  Start,
  ProfileStuck,
  ServiceUnavailable,
  ExtensionApproval,
  ExtensionDisabled,
  MoveToApplications,
  Permission,
  Handshake,
  Dns,
  Clock,
  Offline,
  Lost,
  Unknown,
  Cancelled,
  Other,
};
Q_ENUM_NS(FailureKind)

}  // namespace VpnStates

// The connection and the chosen location as the screens bind to them: one immutable value,
// its failure flattened into kind, code, support code and the texts the user reads.
class VpnConnectionState {
  Q_GADGET
  QML_VALUE_TYPE(vpnConnectionState)
  // The enumerations travel as their numbers, which QML compares with VpnStates.*.
  Q_PROPERTY(int status READ statusNumber CONSTANT)
  Q_PROPERTY(QString serverId MEMBER serverId CONSTANT)
  Q_PROPERTY(QString countryCode MEMBER countryCode CONSTANT)
  Q_PROPERTY(QString country MEMBER country CONSTANT)
  Q_PROPERTY(QString city MEMBER city CONSTANT)
  Q_PROPERTY(QDateTime connectedAt MEMBER connectedAt CONSTANT)
  Q_PROPERTY(bool hasFailure MEMBER hasFailure CONSTANT)
  Q_PROPERTY(int failureKind READ failureKindNumber CONSTANT)
  Q_PROPERTY(QString failureCode MEMBER failureCode CONSTANT)
  Q_PROPERTY(QString supportCode MEMBER supportCode CONSTANT)
  Q_PROPERTY(QString failureTitle MEMBER failureTitle CONSTANT)
  Q_PROPERTY(QString failureMessage MEMBER failureMessage CONSTANT)
  // The location the user chose; "" and fastest when none is chosen.
  Q_PROPERTY(QString selectedServerId MEMBER selectedServerId CONSTANT)
  Q_PROPERTY(bool fastest MEMBER fastest CONSTANT)

 public:
  using Status = VpnStates::Status;
  using FailureKind = VpnStates::FailureKind;

  static VpnConnectionState from(const VpnConnection& connection,
                                 const std::optional<VpnServer>& selected = std::nullopt);

  int statusNumber() const { return static_cast<int>(status); }
  int failureKindNumber() const { return static_cast<int>(failureKind); }

  Status status = Status::Disconnected;
  QString serverId;
  QString countryCode;
  QString country;
  QString city;
  QDateTime connectedAt;  // invalid when not connected
  bool hasFailure = false;
  FailureKind failureKind = FailureKind::None;
  QString failureCode;
  QString supportCode;
  QString failureTitle;
  QString failureMessage;
  QString selectedServerId;
  bool fastest = true;

  bool operator==(const VpnConnectionState&) const = default;
};
