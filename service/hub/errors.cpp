/*
 * Builds hub errors that pair a typed payload, for callers to inspect, with readable text; each
 * text starts with "hub: ".
 */
#include "hub/errors.h"

#include <fmt/format.h>

namespace orvane::hub {

base::Error MakeAPIError(APIError e) {
  auto text = fmt::format("hub: HTTP {} {}: {}", e.Status, e.Code, e.Detail);
  return base::Error::of(std::move(e), std::move(text));
}

base::Error MakeTransportError(const base::Error& cause) {
  return base::Error::of(TransportError{cause}, "hub: unreachable: " + cause.text());
}

base::Error MakeClockSkewError(std::chrono::nanoseconds skew) {
  // duration_cast truncates toward zero, so a skew of -90.9 s reads as -90s.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(skew).count();
  return base::Error::of(ClockSkewError{skew},
                         fmt::format("hub: device clock is {}s off the server", seconds));
}

base::Error NotRegisteredError() {
  return base::Error::of(NotRegistered{}, "hub: device is not registered");
}

base::Error NoTenantKeyError() {
  return base::Error::of(NoTenantKey{}, "hub: no tenant key in this build");
}

}  // namespace orvane::hub
