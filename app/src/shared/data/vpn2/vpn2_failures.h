#pragma once

#include <QString>

#include "core/result/failure.h"
#include "vpn_client/vpn2_state.h"

// Turns the service's failure records and the platform's error kinds into what the
// user is told.
namespace vpn2_failures {

TunnelFailure startFailed(const QString& message);
// `reason` is the status word of Vpn2ExtensionNotReady.
TunnelFailure fromNotReady(const QString& reason);
// A cancellation ("C_CANCELLED") is no tunnel failure but a CancelledFailure.
Failure fromEngine(const Vpn2Failure& failure);

TunnelFailure permissionDenied();
TunnelFailure profileStuck();
TunnelFailure timedOut();

}  // namespace vpn2_failures
