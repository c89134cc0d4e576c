#include "cmd/orvanesvc/net_linux.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/orvanesvc/platform_linux.h"
#include "cmd/orvanesvc/tun_device.h"
#include "wireguard/ip.h"
#include "wireguard/linux_tun.h"

namespace orvane::svc {

namespace {

// The tunnel interface and the routing table that holds its default routes;
// the service's own sockets carry kFwmark, which keeps them out of it.
constexpr const char* kTunName = "orvane0";
constexpr const char* kTunTable = "30471";
const std::string kFwmarkText = std::to_string(kFwmark);

// A rule that exists more than once after crashes is deleted up to this
// many times.
constexpr int kRuleCopies = 8;

// The largest MTU an interface can carry; the kernel refuses less than 68
// for IPv4 anyway.
constexpr int kMinMtu = 68;
constexpr int kMaxMtu = 65535;

}  // namespace

network::network(logx::Logger log, const std::filesystem::path& stateDir)
    : log_(std::move(log)),
      programs_(log_),
      dnsBackup_(stateDir.empty() ? std::filesystem::path() : stateDir / "resolv.conf.backup") {}

void to_json(base::Json& j, const killSwitchStatus& s) {
  j = base::Json::object();
  j["blocking"] = s.blocking;
  j["holding"] = s.holding;
  j["tunnel"] = s.tunnel;
}

base::Status network::setKillSwitch(bool on) {
  if (!on) return {};
  return base::fail("kill switch: the firewall table is not available in this build");
}

killSwitchStatus network::status() const {
  std::lock_guard lock(mu_);
  killSwitchStatus s;
  s.tunnel = up_;
  return s;
}

void network::onTunnelLost(std::function<void(const std::string&)> lost) {
  std::lock_guard lock(mu_);
  tunnelLost_ = std::move(lost);
}

base::Result<std::shared_ptr<wireguard::TunDevice>> network::openTUN(const TunSettings& settings) {
  auto address = wireguard::IpAddress::Parse(settings.Address);
  if (!address)
    return base::fail(fmt::format("tunnel address {:?}: not an IP address", settings.Address));
  if (settings.MTU < kMinMtu || settings.MTU > kMaxMtu) {
    return base::fail(
        fmt::format("tunnel MTU {}: not between {} and {}", settings.MTU, kMinMtu, kMaxMtu));
  }

  removeKillSwitch("new session");
  dropRules();
  programs_.tryRun("ip", {"link", "del", kTunName});

  auto created = wireguard::LinuxTun::Create(kTunName, settings.MTU);
  if (!created) {
    log_.Errorf(
        "W2V-188: the TUN interface was not created: %s (is /dev/net/tun there, is the daemon "
        "root?)",
        created.error().text());
    return base::fail(created.error());
  }
  std::shared_ptr<wireguard::TunDevice> raw = *created;

  auto failAt = [&](std::string_view stage, const base::Error& cause) {
    log_.Errorf("W2V-188: interface setup failed at %s: %s", stage, cause.text());
    (void)raw->Close();
    teardown();
    return base::fail(cause.wrap(stage));
  };

  // A host address of its own: the tunnel's routes come from table 30471.
  auto prefix = address->ToString() + (address->v6 ? "/128" : "/32");
  if (auto done = programs_.run("ip", {"addr", "add", prefix, "dev", kTunName}); !done) {
    return failAt("address", done.error());
  }
  if (auto done = programs_.run(
          "ip", {"link", "set", "dev", kTunName, "mtu", std::to_string(settings.MTU), "up"});
      !done) {
    return failAt("link", done.error());
  }
  // Replies to the service's marked sockets arrive through the uplink; the
  // reverse-path check must judge them by the mark as well.
  programs_.tryRun("sysctl", {"-q", "net.ipv4.conf.all.src_valid_mark=1"});

  if (auto routed = addRoutes("-4"); !routed) return failAt("routes", routed.error());
  if (auto routed = addRoutes("-6"); !routed) {
    log_.Warnf("W2V-188: no IPv6 routes into the tunnel: %s", routed.error().text());
  }

  auto dns = std::make_unique<dnsConfig>(programs_, log_, dnsBackup_);
  if (auto pointed = dns->set(settings.DNS); !pointed) return failAt("dns", pointed.error());
  auto via = dns->via();
  auto servers = fmt::format("{}", fmt::join(dns->servers(), " "));
  {
    std::lock_guard lock(mu_);
    up_ = true;
    dns_ = std::move(dns);
  }
  log_.Infof("W2V-188: interface ready address=%s dns=[%s] mtu=%d kill_switch=%s dns_via=%s",
             address->ToString(), servers, settings.MTU, logx::Flag(false), via);
  return std::make_shared<tunDevice>(std::move(raw), [this] {
    tunClosed();
    std::function<void(const std::string&)> lost;
    {
      std::lock_guard lock(mu_);
      lost = tunnelLost_;
    }
    if (lost) lost("the interface closed");
  });
}

// Everything not sent by the service's own marked sockets goes to table
// 30471, whose only route is the tunnel; the main table still decides for
// anything more specific than a default route. The second rule lands ahead
// of the first because the kernel places rules without a priority before
// the ones already there.
base::Status network::addRoutes(const std::string& family) {
  if (auto done = programs_.run(
          "ip", {family, "route", "add", "default", "dev", kTunName, "table", kTunTable});
      !done) {
    return base::fail(done.error());
  }
  if (auto done = programs_.run(
          "ip", {family, "rule", "add", "not", "fwmark", kFwmarkText, "table", kTunTable});
      !done) {
    return base::fail(done.error());
  }
  if (auto done = programs_.run(
          "ip", {family, "rule", "add", "table", "main", "suppress_prefixlength", "0"});
      !done) {
    return base::fail(done.error());
  }
  return {};
}

void network::tunClosed() {
  teardown();
  removeKillSwitch("interface closed");
}

void network::teardown() {
  std::unique_ptr<dnsConfig> dns;
  {
    std::lock_guard lock(mu_);
    dns = std::move(dns_);
    up_ = false;
  }
  if (dns) dns->restore();
  dropRules();
  programs_.tryRun("ip", {"link", "del", kTunName});
}

void network::clearLeftovers() {
  dnsConfig::recover(programs_, log_, dnsBackup_);
  dropRules();
  programs_.tryRun("ip", {"link", "del", kTunName});
}

void network::close() { dropRules(); }

void network::dropRules() {
  for (const std::string family : {"-4", "-6"}) {
    for (int i = 0; i < kRuleCopies; ++i) {
      if (!programs_.run("ip",
                         {family, "rule", "del", "not", "fwmark", kFwmarkText, "table", kTunTable}))
        break;
    }
    for (int i = 0; i < kRuleCopies; ++i) {
      if (!programs_.run("ip",
                         {family, "rule", "del", "table", "main", "suppress_prefixlength", "0"}))
        break;
    }
    (void)programs_.run("ip", {family, "route", "flush", "table", kTunTable});
  }
}

}  // namespace orvane::svc
