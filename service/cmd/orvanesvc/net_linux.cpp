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

network::network(callerWishes& wishes, logx::Logger log, const std::filesystem::path& stateDir)
    : wishes_(wishes),
      log_(std::move(log)),
      programs_(log_),
      table_(programs_),
      dnsBackup_(stateDir.empty() ? std::filesystem::path() : stateDir / "resolv.conf.backup") {}

void to_json(base::Json& j, const killSwitchStatus& s) {
  j = base::Json::object();
  j["blocking"] = s.blocking;
  j["holding"] = s.holding;
  j["tunnel"] = s.tunnel;
}

killSwitchStatus network::status() const {
  std::lock_guard lock(mu_);
  return {.blocking = blocking_, .holding = blocking_ && !up_, .tunnel = up_};
}

base::Status network::setKillSwitch(bool on) {
  std::lock_guard ks(ksMu_);
  wishes_.setKillSwitch(on);
  bool up;
  {
    std::lock_guard lock(mu_);
    up = up_;
  }
  if (on) {
    // Without a tunnel the wish waits for the next one, or for this one's
    // death.
    if (!up) return {};
    auto armed = block();
    log_.Infof("W2V-188: Kill Switch on over the live tunnel → %s",
               armed ? std::string("ok") : armed.error().text());
    return armed;
  }
  unblock(up ? "Kill Switch turned off on the live tunnel"
             : "Kill Switch turned off while holding");
  return {};
}

void network::releaseHold(const std::string& reason) {
  std::lock_guard ks(ksMu_);
  if (status().holding) unblock(reason);
}

base::Status network::block() {
  if (auto installed = table_.install(); !installed) return installed;
  {
    std::lock_guard lock(mu_);
    blocking_ = true;
  }
  log_.Infof(
      "W2V-188: kill switch armed: everything drops except %s, lo and the daemon's own sockets",
      kTunName);
  return {};
}

void network::unblock(const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    if (!blocking_) return;
  }
  table_.remove();
  {
    std::lock_guard lock(mu_);
    blocking_ = false;
  }
  log_.Infof("W2V-188: kill switch removed (%s)", reason);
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

  // One step for the kill switch: a change asked meanwhile waits until the
  // tunnel is up or gone, and then sees which.
  std::lock_guard ks(ksMu_);
  // While the kill switch is wanted, a block already there stays until it
  // is installed again below, in place: removing it first would let traffic
  // out in between.
  const bool killSwitch = wishes_.killSwitchOn();
  if (!killSwitch) unblock("new session");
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

  if (killSwitch) {
    if (auto armed = block(); !armed) return failAt("kill switch", armed.error());
  }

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
             address->ToString(), servers, settings.MTU, logx::Flag(killSwitch), via);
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
  std::lock_guard ks(ksMu_);
  if (wishes_.killSwitchOn() && !wishes_.stoppedByPerson()) {
    auto held = block();
    if (held) {
      log_.Warnf(
          "W2V-188: the tunnel went down under the Kill Switch → the block HOLDS without a "
          "tunnel");
      return;
    }
    log_.Errorf("W2V-188: the block could not hold without a tunnel: %s", held.error().text());
  }
  unblock("interface closed");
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
  if (table_.installed()) {
    log_.Warnf(
        "W2V-188: a kill-switch table from a previous run was still installed → removing it");
    table_.remove();
  }
  dnsConfig::recover(programs_, log_, dnsBackup_);
  dropRules();
  programs_.tryRun("ip", {"link", "del", kTunName});
}

void network::close() {
  {
    std::lock_guard ks(ksMu_);
    unblock("daemon stopping");
  }
  dropRules();
}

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
