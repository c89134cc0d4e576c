#pragma once

#include <string_view>

#include "base/error.h"
#include "core/config.h"

namespace orvane::svc {

// The environment variable that re-paces the session's housekeeping and the
// planned switch. Nothing sets it on a user's machine; tests and the lab do,
// so that a five-minute catalog check or a two-minute spread takes seconds.
inline constexpr const char* kTimingsVariable = "ORVANESVC_TIMINGS";

// Applies "name=duration,..." to `cfg`; an empty text changes nothing. The names are minute,
// switch_spread, quiet_sample and quiet_limit; a duration is a positive whole number with the unit
// "ms" or "s". Anything else is refused whole and `cfg` is left as it was.
base::Status applyTimings(std::string_view text, core::Config& cfg);

}  // namespace orvane::svc
