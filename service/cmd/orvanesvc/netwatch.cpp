/*
 * Watches the host's default route and reports its uplink when it changes. A listener thread waits
 * on a route netlink socket and pokes the debouncer on every message it receives. Once events
 * pause for the settle delay, the debouncer's thread calls refresh. refresh runs `ip route show
 * default`, parses the first line, takes the uplink's kind from sysfs and the device name, and
 * reports the result when it differs from the last reading. phys_, started_ and refusedDev_ are
 * shared between that thread and callers of refresh and readPhysical, under mu_.
 */
#include "cmd/orvanesvc/netwatch.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <vector>

#include "base/error.h"
#include "base/run.h"

namespace orvane::svc {

namespace {

constexpr const char* kTunName = "orvane0";
constexpr std::size_t kMaxInterfaceName = 15;  // IFNAMSIZ less the terminating zero
// Link changes, IPv4 address changes, IPv4 and IPv6 route changes.
constexpr unsigned kGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
static_assert(kGroups == 0x451);
constexpr std::size_t kReceiveBuffer = 65536;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The default route's text, IPv4 first; empty when neither family has one.
std::string defaultRouteText() {
  // IPv4 is asked first, so a host with both families gets the IPv4 route; a failed run counts as
  // empty, and the next family is tried.
  for (const char* family : {"-4", "-6"}) {
    auto out = base::Run("ip", {family, "route", "show", "default"});
    if (out && !out->empty()) return *out;
  }
  return {};
}

struct mnlClose {
  void operator()(mnl_socket* nl) const { mnl_socket_close(nl); }
};

}  // namespace

defaultRoute parseDefaultRoute(std::string_view output) {
  // Only the first line counts: "…eth0\n…wlan0" gives eth0. Each "dev" or "via" with a following
  // word overwrites its field, so the last one wins. A trailing "dev" is skipped by i + 1 < size,
  // which leaves dev empty.
  auto line = output.substr(0, output.find('\n'));
  std::istringstream words{std::string(line)};
  std::vector<std::string> w;
  for (std::string word; words >> word;) w.push_back(word);
  defaultRoute route;
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i] == "dev") route.dev = w[i + 1];
    if (w[i] == "via") route.gateway = w[i + 1];
  }
  return route;
}

bool validInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

physical physicalOf(const defaultRoute& route, const std::filesystem::path& sysClassNet) {
  if (route.dev.empty() || route.dev == kTunName || !validInterfaceName(route.dev)) return {};
  physical p{.dev = route.dev, .gateway = route.gateway, .netType = "other", .online = true};
  std::error_code ignored;
  auto entry = sysClassNet / route.dev;
  // The sysfs markers are checked before the name, so eth9 with a phy80211 entry is wifi. A name
  // that matches nothing, such as tun5, stays "other". Errors from exists count as absent.
  if (std::filesystem::exists(entry / "wireless", ignored) ||
      std::filesystem::exists(entry / "phy80211", ignored)) {
    p.netType = "wifi";
  } else if (startsWith(route.dev, "ww")) {
    p.netType = "cellular";
  } else if (startsWith(route.dev, "en") || startsWith(route.dev, "eth")) {
    p.netType = "wired";
  }
  return p;
}

// thread_ is declared last, so the loop starts only after mu_, due_ and stopping_ exist.
debouncer::debouncer(std::chrono::steady_clock::duration delay, std::function<void()> fire)
    : delay_(delay), fire_(std::move(fire)), thread_([this] { loop(); }) {}

debouncer::~debouncer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void debouncer::poke() {
  {
    std::lock_guard lock(mu_);
    // Each poke moves the deadline: with a 700 ms delay, pokes at 0, 40 and 80 ms fire once, at
    // about 780 ms.
    due_ = std::chrono::steady_clock::now() + delay_;
  }
  changed_.notify_all();
}

void debouncer::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!due_) {
      changed_.wait(lock, [&] { return stopping_ || due_.has_value(); });
      continue;
    }
    auto due = *due_;
    // A poke meanwhile moves the moment on; only an undisturbed wait fires.
    if (changed_.wait_until(lock, due, [&] { return stopping_ || due_ != due; })) continue;
    // due_ is cleared before unlocking, so a poke made while fire_ runs sets a fresh deadline and
    // brings another fire. fire_ runs unlocked, so poke never waits on it.
    due_.reset();
    lock.unlock();
    fire_();
    lock.lock();
  }
}

netwatch::netwatch(logx::Logger log, Report report, Options options)
    : log_(std::move(log)),
      report_(std::move(report)),
      options_(std::move(options)),
      wakeListener_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      settle_(options_.settle, [this] { refresh("netlink"); }) {}

// Only a started listener is stopped; the eventfd write wakes its poll. Members are then destroyed
// in reverse order, so settle_'s thread, which may still be in refresh, ends before mu_, phys_,
// log_ and report_ go.
netwatch::~netwatch() {
  if (listener_.joinable()) {
    listener_.request_stop();
    std::uint64_t one = 1;
    (void)!::write(wakeListener_.get(), &one, sizeof one);
    listener_.join();
  }
}

void netwatch::watch() {
  // The listener starts before the first reading, so a change during that reading still pokes the
  // debouncer and brings a later refresh.
  listener_ = std::jthread([this](std::stop_token stop) { listenNetlink(stop); });
  refresh("start");
}

void netwatch::listenNetlink(std::stop_token stop) {
  std::unique_ptr<mnl_socket, mnlClose> nl(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!nl || mnl_socket_bind(nl.get(), kGroups, MNL_SOCKET_AUTOPID) < 0) {
    log_.Warnf("W2V-188: network changes are not being watched: %s",
               base::systemError(nl ? "netlink bind" : "netlink socket", errno).text());
    return;
  }
  std::vector<char> buffer(kReceiveBuffer);
  while (!stop.stop_requested()) {
    pollfd fds[] = {{mnl_socket_get_fd(nl.get()), POLLIN, 0}, {wakeListener_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (mnl_socket_recvfrom(nl.get(), buffer.data(), buffer.size()) < 0) {
      // A burst larger than the socket's buffer still means "something
      // changed"; anything else ends the watch.
      if (errno == EINTR) continue;
      if (errno != ENOBUFS) return;
    }
    // Messages are not parsed: any event only restarts the settle delay.
    settle_.poke();
  }
}

physical netwatch::readPhysical() {
  auto route = parseDefaultRoute(defaultRouteText());
  if (!route.dev.empty() && !validInterfaceName(route.dev)) {
    bool news;
    {
      std::lock_guard lock(mu_);
      news = refusedDev_ != route.dev;
      refusedDev_ = route.dev;
    }
    if (news) {
      log_.Warnf("W2V-188: the default route names %s, which is no interface name → offline",
                 logx::Quote(logx::Cut(route.dev, 40)));
    }
  }
  return physicalOf(route, options_.sysClassNet);
}

void netwatch::refresh(const std::string& reason) {
  auto now = readPhysical();
  physical was;
  bool started;
  {
    std::lock_guard lock(mu_);
    was = phys_;
    started = started_;
    phys_ = now;
    started_ = true;
  }
  // The first call always reports, even offline, with the key "/". Later calls report only when
  // some field differs, gateway and kind included.
  if (started && now == was) return;
  log_.Infof("W2V-188: network (%s): online=%s type=%s dev=%s gw=%s (was online=%s dev=%s)", reason,
             logx::Flag(now.online), now.netType, now.dev, now.gateway, logx::Flag(was.online),
             was.dev);
  report_(now.dev + "/" + now.gateway, now.netType, now.online);
}

}  // namespace orvane::svc
