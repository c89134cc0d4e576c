#include "core/result/tunnel_failure.h"

QString tunnelFailureKindName(TunnelFailureKind kind) {
  switch (kind) {
    case TunnelFailureKind::catalog:
      return QStringLiteral("catalog");
    case TunnelFailureKind::node:
      return QStringLiteral("node");
    case TunnelFailureKind::access:
      return QStringLiteral("access");
    case TunnelFailureKind::start:
      return QStringLiteral("start");
    case TunnelFailureKind::profileStuck:
      return QStringLiteral("profileStuck");
    case TunnelFailureKind::serviceUnavailable:
      return QStringLiteral("serviceUnavailable");
    case TunnelFailureKind::extensionApproval:
      return QStringLiteral("extensionApproval");
    case TunnelFailureKind::extensionDisabled:
      return QStringLiteral("extensionDisabled");
    case TunnelFailureKind::moveToApplications:
      return QStringLiteral("moveToApplications");
    case TunnelFailureKind::permission:
      return QStringLiteral("permission");
    case TunnelFailureKind::handshake:
      return QStringLiteral("handshake");
    case TunnelFailureKind::dns:
      return QStringLiteral("dns");
    case TunnelFailureKind::clock:
      return QStringLiteral("clock");
    case TunnelFailureKind::offline:
      return QStringLiteral("offline");
    case TunnelFailureKind::lost:
      return QStringLiteral("lost");
    case TunnelFailureKind::unknown:
      return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

QString TunnelFailure::toString() const {
  return QStringLiteral("TunnelFailure(%1, %2, %3)")
      .arg(tunnelFailureKindName(kind), code, message);
}
