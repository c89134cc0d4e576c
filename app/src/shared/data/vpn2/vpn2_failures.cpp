/*
 * Maps failure records from the VPN service and the platform's not-ready states onto TunnelFailure
 * values. Each value carries a kind for the user-facing text, an outcome code and an attempt id.
 * fromEngine derives the kind through kindOf and keeps the record's outcome and attempt id. The
 * other builders return fixed values with an empty attempt id.
 */
#include "shared/data/vpn2/vpn2_failures.h"

#include <utility>

namespace vpn2_failures {

namespace {

// Precedence runs: an exact outcome match first, then any "S_" outcome as lost, then the stage,
// else unknown. For example, outcome "S_x" at stage "dns" gives lost, and "C_CLOCK_SKEW" at stage
// "node" gives clock.
TunnelFailureKind kindOf(const Vpn2Failure& failure) {
  static const std::pair<const char*, TunnelFailureKind> kByOutcome[] = {
      {"C_CLOCK_SKEW", TunnelFailureKind::clock},
      {"C_DEVICE_OFFLINE", TunnelFailureKind::offline},
      {"C_VPN_PERMISSION_DENIED", TunnelFailureKind::permission},
  };
  static const std::pair<const char*, TunnelFailureKind> kByStage[] = {
      {"catalog", TunnelFailureKind::catalog}, {"node", TunnelFailureKind::node},
      {"access", TunnelFailureKind::access},   {"profile", TunnelFailureKind::permission},
      {"start", TunnelFailureKind::start},     {"handshake", TunnelFailureKind::handshake},
      {"dns", TunnelFailureKind::dns},
  };
  for (const auto& [outcome, kind] : kByOutcome) {
    if (failure.outcome == QLatin1String(outcome)) return kind;
  }
  // Outcomes of a session that was up and then lost.
  if (failure.outcome.startsWith(u"S_")) return TunnelFailureKind::lost;
  for (const auto& [stage, kind] : kByStage) {
    if (failure.stage == QLatin1String(stage)) return kind;
  }
  return TunnelFailureKind::unknown;
}

}  // namespace

TunnelFailure startFailed(const QString& message) {
  return {message, TunnelFailureKind::start, QStringLiteral("C_EXTENSION_START_FAILED"), {}};
}

TunnelFailure fromNotReady(const QString& reason) {
  // Any reason word not listed below, an empty one included, falls back to extensionApproval.
  TunnelFailureKind kind = TunnelFailureKind::extensionApproval;
  if (reason == u"serviceUnavailable") {
    kind = TunnelFailureKind::serviceUnavailable;
  } else if (reason == u"moveToApplications") {
    kind = TunnelFailureKind::moveToApplications;
  } else if (reason == u"disabled") {
    kind = TunnelFailureKind::extensionDisabled;
  }
  return {QStringLiteral("tunnel holder not ready: ") + reason,
          kind,
          QStringLiteral("C_EXTENSION_NOT_READY"),
          {}};
}

Failure fromEngine(const Vpn2Failure& failure) {
  // A cancellation is matched by its outcome alone, before any stage or kind is looked at.
  if (failure.outcome == u"C_CANCELLED") {
    return CancelledFailure{QStringLiteral("cancelled by a newer dial or a stop")};
  }
  // The message joins stage and text; stage "dns" and text "timeout" give "dns: timeout".
  return TunnelFailure{failure.stage + QStringLiteral(": ") + failure.text, kindOf(failure),
                       failure.outcome, failure.attemptId};
}

TunnelFailure permissionDenied() {
  return {QStringLiteral("VPN permission denied"),
          TunnelFailureKind::permission,
          QStringLiteral("C_VPN_PERMISSION_DENIED"),
          {}};
}

TunnelFailure profileStuck() {
  return {QStringLiteral("VPN profile stuck"),
          TunnelFailureKind::profileStuck,
          QStringLiteral("C_PROFILE_STUCK"),
          {}};
}

TunnelFailure timedOut() {
  return {QStringLiteral("no result from the tunnel holder"),
          TunnelFailureKind::handshake,
          QStringLiteral("X_UNKNOWN"),
          {}};
}

}  // namespace vpn2_failures
