#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "hub/access.h"
#include "hub/clock.h"
#include "hub/dial.h"
#include "hub/errors.h"
#include "hub/transport.h"
#include "identity/manager.h"
#include "logx/logx.h"

namespace orvane::hub {

// Where the API can be reached according to the current catalog (even an
// expired one); both lists are empty without a catalog.
struct APIEndpoints {
  std::vector<std::string> BaseURLs;
  std::vector<std::string> Addresses;  // host:port
};

struct Config {
  std::string APIBase;  // the build's own API base URL
  std::function<APIEndpoints()> Endpoints;
  std::string Platform = "linux";
  std::string AppVersion;
  std::string OSVersion;
  base::Bytes TenantKey;  // 64 bytes, or empty in a build without one
  std::shared_ptr<identity::Manager> Identity;
  // Opens API connections; a plain dialer with a 10-second limit when empty.
  hub::Dialer Dial;
  std::shared_ptr<hub::Clock> Clock;  // a fresh one without a file when empty
  // Told about "clock-skew" and "counter-resync".
  std::function<void(std::string_view event, std::string_view text)> OnEvent;
  logx::Logger Log;
  std::function<SystemTime()> Now;  // the system clock when empty
  hub::TransportOptions Transport;
};

struct BootstrapResult {
  std::string Envelope;  // empty when not modified
  std::string ETag;
  bool NotModified = false;
};

struct Answer {
  int Status = 0;
  std::string Body;
  hub::Headers Headers;
};

// The client of the operator's control-plane API. Shared by every engine
// thread; it keeps no state per request, so it needs no lock of its own.
class Client {
 public:
  explicit Client(Config config);

  // The signed catalog envelope; `etag` (may be empty) asks for 304.
  base::Result<BootstrapResult> Bootstrap(const base::Context& ctx, const std::string& etag);
  // Registers this device with the tenant key and stores the device id.
  base::Status Register(const base::Context& ctx);
  // Tunnel access for this device's key; registers first, or again, when
  // the API does not know the device or holds a conflicting one.
  base::Result<hub::Access> Access(const base::Context& ctx);
  // Gives the access back; failures are only logged.
  void Release(const base::Context& ctx);
  // Uploads records (each a JSON object) and returns how many the API took.
  base::Result<std::int64_t> Telemetry(const base::Context& ctx, const std::string& batchID,
                                       const std::vector<std::string>& lines);

  // One exchange, tried on each base URL in turn until one answers.
  base::Result<Answer> send(const base::Context& ctx, const std::string& method,
                            const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            std::chrono::milliseconds limit,
                            const std::optional<std::string>& body);
  // One POST signed with `key` under `counter` and the device header.
  base::Result<Answer> signedOnce(const base::Context& ctx, const std::string& path,
                                  const std::string& body, std::uint64_t counter,
                                  std::span<const std::uint8_t> key, const std::string& device);
  // A device-signed POST with counter resync and clock adoption; the body
  // of a 2xx answer. ("signed" itself is a C++ keyword.) It holds the
  // identity lock for its whole loop, network included, so that counters
  // are taken and used strictly in order, also across processes; at most
  // three requests go out per call.
  base::Result<std::string> signedCall(const base::Context& ctx, const std::string& path,
                                       const std::string& body);

  // The base URLs in the order they are tried.
  std::vector<std::string> roots() const;

 private:
  base::Result<hub::Access> accessRequest(const base::Context& ctx);
  bool adoptServerClock(const Headers& headers, std::string_view source);
  base::Error classify401(const APIError& e) const;
  void event(std::string_view name, std::string_view text) const;

  Config config_;
  logx::Logger log_;
};

// The error of a non-success answer: its JSON `error` and `detail`, and a
// whole-seconds "Retry-After".
APIError ReadAPIError(int status, std::string_view body, const Headers& headers);

// The records a telemetry answer says the API took: its integer "accepted",
// or 0 when it holds none that fits.
std::int64_t ReadAccepted(std::string_view body);

// The server's last counter named in a counter-regression detail.
std::optional<std::uint64_t> ServerLastCounter(std::string_view detail);

}  // namespace orvane::hub
