// Bring-up: an answering node becomes the tunnel's peer, and is adopted
// once a handshake and an answer through the tunnel prove it useful.

#include <algorithm>
#include <cctype>

#include "core/engine.h"
#include "core/session.h"
#include "wireguard/ip.h"
#include "wireguard/udp_bind.h"

namespace orvane::core {

namespace {

// Passed as the MTU of the tunnel interface when one is created.
constexpr int kTunnelMTU = 1280;
// Lets the node settle the knock's handshake before the tunnel's own.
constexpr auto kSettle = std::chrono::milliseconds(60);
// Passed to AwaitHandshake as its retry interval.
constexpr auto kHandshakeRetry = std::chrono::milliseconds(1500);
// Used when the catalog's probe window is below one nanosecond, such as 0 or negative.
constexpr auto kDefaultWindow = std::chrono::seconds(6);
// Time allowed for the usefulness probe through the tunnel.
constexpr auto kUsefulnessLimit = std::chrono::seconds(4);

std::chrono::steady_clock::duration probeWindow(const catalog::Catalog& cat) {
  // WindowSec is in fractional seconds: 2.5 gives 2.5 s, and 0 falls back to 6 s.
  auto window = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(cat.PathPolicy.Probe.WindowSec));
  return window < std::chrono::nanoseconds(1) ? kDefaultWindow : window;
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

void closeLink(const ladder::Outcome& out) {
  if (out.Link) out.Link->Close();
}

// The round's outcome goes on the newest trace entry, the one this node's round added; an empty
// trace is left alone.
void markLast(attempt& att, const char* result) {
  if (!att.trace.empty()) att.trace.back().Result = result;
}

}  // namespace

// Returns an empty string once the node is adopted. It returns a failure kind ("handshake",
// "dns_failed", "no_data") when this node is given up but the climb may go on. It returns an error
// only when a new tunnel could not be started. The settle sleep's result is ignored.
base::Result<std::string> session::bring(const catalog::Catalog& cat, attempt& att,
                                         const catalog::Node& node, const wireguard::Key& nodeKey,
                                         ladder::Outcome& out) {
  (void)ctx_.sleep(kSettle);
  auto t0 = std::chrono::steady_clock::now();
  auto t0Wall = std::chrono::system_clock::now();

  auto existing = tunnel();
  // With a tunnel already up, only its peer moves to the new node; otherwise a new tunnel is
  // started.
  if (existing) {
    carryThrough(out.Link);
    if (auto moved = existing->ReplacePeer(out.Endpoint, nodeKey); !moved) {
      closeLink(out);
      e_.log_.Errorf("W2V-174: moving the tunnel to %s:%d failed: %s", node.ID, out.Port,
                     moved.error().text());
      markLast(att, "error");
      // A failed move counts as a handshake failure of this node, not as an error, so the climb
      // tries another node.
      return std::string("handshake");
    }
  } else if (auto started = startTunnel(cat, nodeKey, out); !started) {
    closeLink(out);
    return base::fail(started.error());
  }
  auto tun = tunnel();

  auto window = probeWindow(cat);
  // Bounded by the catalog's probe window, for example 6 s when the catalog gives none.
  if (!tun->AwaitHandshake(ctx_.withTimeout(window), t0Wall, kHandshakeRetry)) {
    e_.log_.Warnf("W2V-174: %s:%d [%s] answered the knock but the tunnel got no handshake in %.1fs",
                  node.ID, out.Port, out.Path, std::chrono::duration<double>(window).count());
    // Counts nodes that answered the knock but gave no handshake.
    ++att.retries;
    markLast(att, "timeout");
    closeLink(out);
    return std::string("handshake");
  }
  // The state turns to verifying only after a handshake; the node is not yet adopted.
  publish([&](core::State& s) {
    s.Phase = kPhaseVerifying;
    s.Country = upper(node.CountryISO);
    s.NodeID = node.ID;
    s.City = node.City;
    s.Path = out.Path;
    s.Port = out.Port;
  });

  // A non-empty kind means the tunnel failed the data or resolver check. The link is closed and
  // the kind is returned so the climb moves on.
  if (auto kind = usefulness(*tun, node, out); !kind.empty()) {
    markLast(att, kind.c_str());
    closeLink(out);
    return kind;
  }
  e_.log_.Infof(
      "tunnel useful on %s:%d [%s] — handshake and an answer through it in %dms", node.ID, out.Port,
      out.Path,
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  adopt(node, out);
  return std::string();
}

base::Status session::startTunnel(const catalog::Catalog& cat, const wireguard::Key& nodeKey,
                                  const ladder::Outcome& out) {
  publish([&](core::State& s) {
    s.Phase = kPhaseStarting;
    s.Path = out.Path;
    s.Port = out.Port;
  });
  const auto& hooks = e_.cfg_.Hooks;
  if (!hooks.OpenTUN)
    return base::fail("the platform supplied no way to create the tunnel interface");

  auto access = grant();
  TunSettings settings{access.tunnel_ip, access.dns, kTunnelMTU};
  auto tun = hooks.OpenTUN(settings);
  if (!tun) {
    e_.log_.Errorf(
        "W2V-174: the tunnel interface could not be created (address=%s dns=[%s] mtu=%d): %s",
        settings.Address, fmt::format("{}", fmt::join(settings.DNS, " ")), settings.MTU,
        tun.error().text());
    return base::fail(tun.error());
  }
  auto deviceKey = tunnelKey();
  if (!deviceKey) {
    (void)(*tun)->Close();
    return base::fail(deviceKey.error());
  }

  // The tunnel's bind announces its port, so a bridge carrying the tunnel
  // admits exactly that sender, also after the sockets re-open.
  std::shared_ptr<wireguard::Bind> inner =
      hooks.Sockets.NewBind ? hooks.Sockets.NewBind() : std::make_shared<wireguard::UdpBind>();
  carryThrough(out.Link);
  auto bind = std::make_shared<ladder::AnnouncingBind>(
      std::move(inner), [this](std::uint16_t port) { tunnelBindOpened(port); });

  wg::UpConfig up;
  up.PrivateKey = *deviceKey;
  up.NodePublicKey = nodeKey;
  up.Endpoint = out.Endpoint;
  up.KeepaliveSec = static_cast<int>(cat.PersistentKeepaliveSec);
  up.Fwmark = hooks.Sockets.Fwmark;
  up.Bind = bind;
  if (hooks.Sockets.Protect) {
    // Protection is applied to the inner bind, not to the announcing wrapper.
    up.Protect = [protect = hooks.Sockets.Protect, bind](wireguard::Bind&) {
      return protect(bind->inner());
    };
  }
  up.NoRoaming = true;
  auto tunnel = wg::Tunnel::Up(std::move(*tun), e_.log_, std::move(up));
  if (!tunnel) return base::fail(tunnel.error());
  std::shared_ptr<wg::Tunnel> made = std::move(*tunnel);
  {
    std::lock_guard lock(mu_);
    // The tunnel is stored only under mu_ and while the session is not stopped; otherwise it is
    // closed outside the lock.
    if (!stopped_) {
      tunnel_ = std::move(made);
      return {};
    }
  }
  // A stop that came while the tunnel was being made found nothing to
  // close; what it missed goes now.
  made->Close();
  return base::fail("the session stopped while its tunnel was made");
}

std::string session::usefulness(wg::Tunnel& tunnel, const catalog::Node& node,
                                const ladder::Outcome& out) {
  auto access = grant();
  // If the tunnel address or the first resolver does not parse, or there is no resolver, the probe
  // is skipped and the tunnel counts as useful.
  auto address = wireguard::IpAddress::Parse(access.tunnel_ip);
  std::optional<wireguard::IpAddress> dns;
  if (!access.dns.empty()) dns = wireguard::IpAddress::Parse(access.dns.front());
  if (!address || !dns) {
    e_.log_.Warnf("usefulness probe skipped: tunnel_ip=%s dns=[%s]", logx::Quote(access.tunnel_ip),
                  fmt::format("{}", fmt::join(access.dns, " ")));
    return "";
  }
  // A probe result of 0 means useful, 2 means data flows but the resolver is silent, and any other
  // value means nothing came back.
  switch (tunnel.Probe(ctx_, access.tunnel_ip, access.dns.front(), kUsefulnessLimit)) {
    case 0:
      return "";
    case 2:
      e_.log_.Warnf("W2V-174: %s:%d [%s] tunnel carries data but its resolver %s does not answer",
                    node.ID, out.Port, out.Path, access.dns.front());
      return "dns_failed";
    default:
      e_.log_.Warnf("W2V-174: %s:%d [%s] handshake ok but NOTHING came back through the tunnel",
                    node.ID, out.Port, out.Path);
      return "no_data";
  }
}

void session::adopt(const catalog::Node& node, const ladder::Outcome& out) {
  // The link that is no longer anyone's: the one replaced, or the new one
  // when a stop has already released the session.
  std::shared_ptr<ladder::Link> unused;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      unused = out.Link;
    } else {
      node_ = node;
      path_ = out.Path;
      port_ = out.Port;
      // If the outcome carries the link already held, nothing is closed. A different link replaces
      // the old one, which is closed after the lock is released.
      unused = std::exchange(link_, out.Link);
      if (unused == out.Link) {
        unused.reset();
      } else {
        linkGaveUp_ = false;  // a new bridge gets watched again
      }
      if (node.TLS) seenTLS_[node.ID] = *node.TLS;
    }
  }
  // Closing happens outside mu_.
  if (unused) unused->Close();
  publish([&](core::State& s) {
    s.NodeID = node.ID;
    s.City = node.City;
    s.Via = node.Via;
    s.Path = out.Path;
    s.Port = out.Port;
  });
}

}  // namespace orvane::core
