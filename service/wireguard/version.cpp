/*
 * Returns the version string that ORVANE_WIREGUARD_VERSION gives at build time.
 */
#include "wireguard/version.h"

namespace orvane::wireguard {

std::string_view Version() { return ORVANE_WIREGUARD_VERSION; }

}  // namespace orvane::wireguard
