#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace orvane::hub {

// The API answered with a status that is not success.
struct APIError {
  int Status = 0;
  std::string Code;
  std::string Detail;
  std::chrono::seconds RetryAfter{0};
};

// No base URL answered.
struct TransportError {
  base::Error Err;  // why the last one did not
};

// The API keeps refusing signatures because the device clock is off.
struct ClockSkewError {
  std::chrono::nanoseconds Skew{0};  // server time minus device time
};

base::Error MakeAPIError(APIError e);
base::Error MakeTransportError(const base::Error& cause);
base::Error MakeClockSkewError(std::chrono::nanoseconds skew);

// A signed call was asked of a device the API has not registered.
base::Error NotRegisteredError();
// Registration needs the tenant key the build carries.
base::Error NoTenantKeyError();

struct NotRegistered {};
struct NoTenantKey {};

}  // namespace orvane::hub
