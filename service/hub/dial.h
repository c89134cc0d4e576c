#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"
#include "logx/logx.h"

namespace orvane::hub {

// Opens a TCP connection to host:port ("tcp" is the only network used).
using Dialer = std::function<base::Result<base::Fd>(
    const base::Context& ctx, const std::string& network, const std::string& address)>;

// Applied to each socket before it connects (the engine marks API sockets
// so that they bypass the tunnel).
using SocketControl =
    std::function<base::Status(const std::string& network, const std::string& address, int fd)>;

// A dialer that resolves the host and tries its addresses in order, the
// lookup and all connects together within `limit` and never past the
// context's deadline or cancellation.
Dialer PlainDialer(std::chrono::milliseconds limit, SocketControl control = {});

// Dials `named` with `dial`; when that fails and the catalog lists API
// addresses, tries them in order. With fallback addresses at hand the named
// host gets only two seconds, so a blocked name does not eat the request's
// whole time.
base::Result<base::Fd> DialWithFallback(const base::Context& ctx, const Dialer& dial,
                                        const std::string& named,
                                        const std::vector<std::string>& addresses,
                                        const logx::Logger& log);

// Splits "host:port" or "[v6]:port"; none when the form is wrong.
bool SplitHostPort(const std::string& address, std::string& host, std::string& port);

}  // namespace orvane::hub
