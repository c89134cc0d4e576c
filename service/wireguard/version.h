#pragma once

#include <string_view>

namespace orvane::wireguard {

// The version of this WireGuard implementation, fixed when it is built.
std::string_view Version();

}  // namespace orvane::wireguard
