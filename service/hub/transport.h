#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"

namespace orvane::hub {

// Header fields of an answer; names compare without regard to case.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // The first value of `name`, or empty.
  std::string Get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string Method;
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::optional<std::string> Body;
};

struct HttpResponse {
  int Status = 0;
  std::string Body;  // cut at kMaxBody
  hub::Headers Headers;
};

inline constexpr std::size_t kMaxBody = 8 * 1024 * 1024;

struct TransportOptions {
  // A CA bundle to trust instead of the system's store; only tests set it.
  std::string CAFile;
};

// Runs one HTTPS exchange over the already connected socket `conn` to the
// URL's host: TLS is verified for the URL's host name whatever address the
// socket reached, and http URLs are refused. The exchange ends with the
// context; the TLS handshake gets 10 seconds and the answer's header 15
// seconds from the start.
base::Result<HttpResponse> Exchange(const base::Context& ctx, const HttpRequest& request,
                                    base::Fd conn, const TransportOptions& options);

// The host:port a URL names (port 443 for https when not given); false when
// the URL is not http(s) or has no host.
bool URLHostPort(const std::string& url, std::string& hostPort, std::string& host);

}  // namespace orvane::hub
