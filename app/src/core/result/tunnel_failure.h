#pragma once

#include <QString>

// What the user is told about a failed tunnel; the screens pick the message.
enum class TunnelFailureKind {
  catalog,
  node,
  access,
  start,
  profileStuck,
  serviceUnavailable,
  extensionApproval,
  extensionDisabled,
  moveToApplications,
  permission,
  handshake,
  dns,
  clock,
  offline,
  lost,
  unknown,
};

QString tunnelFailureKindName(TunnelFailureKind kind);

struct TunnelFailure {
  QString message;
  TunnelFailureKind kind = TunnelFailureKind::unknown;
  QString code;       // upper-case outcome code, or ""
  QString attemptId;  // the service's attempt id, or ""

  // Short enough to read out to support.
  QString supportCode() const { return attemptId.left(8); }
  QString toString() const;

  bool operator==(const TunnelFailure&) const = default;
};
