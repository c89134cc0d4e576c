#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "hub/transport.h"
#include "net/stream.h"

// HTTP/1.1 as the API client speaks it: one request per connection, the
// answer's body framed by its length, by chunks or by the connection's end.
namespace orvane::hub::http1 {

// The status line and header fields of one answer.
struct Head {
  int Status = 0;
  hub::Headers Headers;
};

// The largest head an answer may have; more is refused, not cut.
inline constexpr std::size_t kMaxHead = 64 * 1024;

// "HTTP/1.x NNN reason" → NNN, or 0 when the line is no status line.
int StatusOf(std::string_view line);

// The request's bytes for the URL's `authority` ("host[:port]") and
// `target` ("/path?query"), closing the connection after the answer.
// Header names and values that would break the request's framing are
// refused.
base::Result<std::string> RequestText(const HttpRequest& request, std::string_view authority,
                                      std::string_view target);

// One answer's head, interim (1xx) ones included.
base::Result<Head> ReadHead(net::BufferedReader& reader);

// The body that follows `head` in the answer to `method`, cut at kMaxBody
// (the bytes after the cut are not read).
base::Result<std::string> ReadBody(net::BufferedReader& reader, const Head& head,
                                   std::string_view method);

}  // namespace orvane::hub::http1
