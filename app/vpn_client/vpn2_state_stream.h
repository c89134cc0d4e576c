#pragma once

#include "core/utils/broadcaster.h"
#include "vpn_client/vpn2_state.h"

// The service's states, to any number of listeners, each in a later turn of the event loop.
using Vpn2StateStream = Broadcaster<Vpn2State>;
