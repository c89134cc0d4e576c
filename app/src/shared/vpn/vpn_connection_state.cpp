/*
 * Turns a domain connection and an optional chosen location into the flat value the screens bind
 * to. statusOf maps the status one to one. kindOf maps a failure to a kind: tunnel failures are
 * shifted past None, and others become Cancelled or Other. The texts come from failure_texts.
 */
#include "shared/vpn/vpn_connection_state.h"

#include "core/localization/failure_texts.h"

namespace {

VpnConnectionState::Status statusOf(VpnStatus status) {
  switch (status) {
    case VpnStatus::disconnected:
      return VpnConnectionState::Status::Disconnected;
    case VpnStatus::connecting:
      return VpnConnectionState::Status::Connecting;
    case VpnStatus::connected:
      return VpnConnectionState::Status::Connected;
    case VpnStatus::disconnecting:
      return VpnConnectionState::Status::Disconnecting;
    case VpnStatus::failed:
      return VpnConnectionState::Status::Failed;
  }
  // Reached only for a value outside the enumerators.
  return VpnConnectionState::Status::Disconnected;
}

// The tunnel kinds keep their order, right after None.
VpnConnectionState::FailureKind kindOf(const Failure& failure) {
  if (const auto* tunnel = std::get_if<TunnelFailure>(&failure)) {
    // The shift skips None; e.g. the first tunnel kind (0) becomes 1, Catalog.
    return static_cast<VpnConnectionState::FailureKind>(static_cast<int>(tunnel->kind) + 1);
  }
  return isCancellation(failure) ? VpnConnectionState::FailureKind::Cancelled
                                 : VpnConnectionState::FailureKind::Other;
}

}  // namespace

// Catches a kind added to or removed from only one of the two enumerations, which would misalign
// the shift.
static_assert(static_cast<int>(TunnelFailureKind::unknown) + 1 ==
              static_cast<int>(VpnConnectionState::FailureKind::Unknown));

VpnConnectionState VpnConnectionState::from(const VpnConnection& connection,
                                            const std::optional<VpnServer>& selected) {
  VpnConnectionState state;
  // Without a selection the defaults remain: an empty selectedServerId and fastest true.
  if (selected) {
    state.selectedServerId = selected->id;
    state.fastest = false;
  }
  state.status = statusOf(connection.status);
  if (connection.server) {
    state.serverId = connection.server->id;
    state.countryCode = connection.server->countryCode;
    state.country = connection.server->country;
    state.city = connection.server->city;
  }
  if (connection.connectedAt) state.connectedAt = *connection.connectedAt;
  if (connection.failure) {
    const Failure& failure = *connection.failure;
    state.hasFailure = true;
    state.failureKind = kindOf(failure);
    // Only tunnel failures have a code and support code; other failures leave them empty.
    if (const auto* tunnel = std::get_if<TunnelFailure>(&failure)) {
      state.failureCode = tunnel->code;
      state.supportCode = tunnel->supportCode();
    }
    state.failureTitle = failure_texts::title(failure);
    state.failureMessage = failure_texts::message(failure);
  }
  return state;
}
