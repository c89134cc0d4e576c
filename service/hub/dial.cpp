/*
 * Opens outgoing TCP connections with bounded waiting. PlainDialer splits the address, resolves
 * the host and tries each resolved address through connectOne, which makes a non-blocking socket,
 * lets the caller's control adjust it and waits in awaitConnect. A single deadline, the sooner of
 * the dial limit and the context's, covers the lookup and every attempt. DialWithFallback wraps
 * any Dialer and tries catalog addresses after the named host fails.
 */
#include "hub/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "hub/resolve.h"

namespace orvane::hub {

namespace {

using SteadyClock = base::Context::Clock;

// Waits until `fd` connects, the deadline passes or the context is
// cancelled; the cancel wakes the poll through an eventfd.
base::Status awaitConnect(const base::Context& ctx, int fd, SteadyClock::time_point deadline) {
  // The eventfd turns readable when the context is cancelled, waking a poll that would otherwise
  // sleep to the deadline; the callback captures only the descriptor's number, not the Fd.
  base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::fail(base::systemError("eventfd", errno));
  auto onCancel = ctx.onCancel([raw = wake.get()] {
    std::uint64_t one = 1;
    (void)!::write(raw, &one, sizeof one);
  });
  for (;;) {
    // Rounding up means a remainder under a millisecond still waits one millisecond instead of
    // reporting a timeout early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return base::fail("connect: i/o timeout");
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake.get(), POLLIN, 0}};
    // poll takes an int count of milliseconds, so long waits are split into slices of at most a
    // minute, and the loop recomputes what is left.
    int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::fail(base::systemError("poll", errno));
    // Cancellation is checked before the socket's readiness, so a cancelled dial fails even if the
    // connect finished in the same wake.
    if (fds[1].revents != 0 || ctx.done()) return base::fail(*ctx.err());
    if (fds[0].revents == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return base::fail(base::systemError("connect", err));
    return {};
  }
}

base::Result<base::Fd> connectOne(const base::Context& ctx, const addrinfo& ai,
                                  const std::string& network, const std::string& address,
                                  const SocketControl& control, SteadyClock::time_point deadline) {
  base::Fd fd(
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!fd) return base::fail(base::systemError("socket", errno));
  // The control runs before connect, so whatever it sets is in place before any connection
  // attempt; a refusal from it ends this attempt.
  if (control) {
    if (auto applied = control(network, address, fd.get()); !applied)
      return base::fail(applied.error());
  }
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return base::fail(base::systemError("connect", errno));
    if (auto done = awaitConnect(ctx, fd.get(), deadline); !done) return base::fail(done.error());
  }
  return fd;
}

}  // namespace

bool SplitHostPort(const std::string& address, std::string& host, std::string& port) {
  auto colon = address.rfind(':');
  // rfind splits at the last colon, so "[::1]:8080" gives host "[::1]" and port "8080" before the
  // brackets are removed; a missing colon or an empty port fails here.
  if (colon == std::string::npos || colon + 1 == address.size()) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return !host.empty() && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

Dialer PlainDialer(std::chrono::milliseconds limit, SocketControl control) {
  return
      [limit, control = std::move(control)](const base::Context& ctx, const std::string& network,
                                            const std::string& address) -> base::Result<base::Fd> {
        std::string host, port;
        if (!SplitHostPort(address, host, port)) return base::fail("dial: bad address " + address);
        auto deadline = SteadyClock::now() + limit;
        // Example: a 10 s limit under a context with 3 s left yields a deadline 3 s away.
        if (auto parent = ctx.deadline(); parent && *parent < deadline) deadline = *parent;

        auto found = Resolve(ctx, host, port, deadline);
        if (!found) return base::fail(found.error());
        base::Error last("dial: no address for " + host);
        for (const addrinfo* ai = found->get(); ai != nullptr; ai = ai->ai_next) {
          auto fd = connectOne(ctx, *ai, network, address, control, deadline);
          if (fd) return fd;
          last = fd.error().wrap("dial tcp " + address);
          if (ctx.done()) break;
        }
        return base::fail(last);
      };
}

base::Result<base::Fd> DialWithFallback(const base::Context& ctx, const Dialer& dial,
                                        const std::string& named,
                                        const std::vector<std::string>& addresses,
                                        const logx::Logger& log) {
  // The named host is given a two-second timeout only when fallbacks exist; without them it runs
  // under the context as passed.
  auto first = addresses.empty() ? dial(ctx, "tcp", named)
                                 : dial(ctx.withTimeout(std::chrono::seconds(2)), "tcp", named);
  if (first || ctx.done() || addresses.empty()) return first;
  for (const auto& address : addresses) {
    if (address == named) continue;
    auto fd = dial(ctx, "tcp", address);
    if (fd) {
      log.Warnf("W2V-174: API by name failed (%s) → connected by catalog address %s",
                first.error().text(), address);
      return fd;
    }
    log.Warnf("API fallback address %s failed too: %s", address, fd.error().text());
  }
  // When every fallback fails, the error returned is the named host's, not the last fallback's.
  return first;
}

}  // namespace orvane::hub
