// A running session's reactions to events besides its ticks: a network
// change, a broken bridge and a catalog check. The wake is in supervise.cpp,
// beside the watchdog whose clocks it restarts.

#include <algorithm>
#include <array>

#include "core/engine.h"
#include "core/session.h"
#include "ladder/knock.h"

namespace orvane::core {

namespace {

// Lets the node settle the knock's handshake before the tunnel's own.
constexpr auto kSettle = std::chrono::milliseconds(60);
// The waits before each try to reopen a broken bridge.
constexpr std::array kReconnectWaits = {std::chrono::seconds(1), std::chrono::seconds(2),
                                        std::chrono::seconds(4)};

// As the tests show, a rung with no path spelled out counts as UDP, while one with path "tls" does
// not.
bool udpRung(const catalog::EntryPoint& point) { return point.PathKind() == "wg"; }

}  // namespace

// Gathers each node's UDP rungs in catalog order and compares them pairwise by Address and Port.
// ranges::equal also fails on different lengths, so a UDP rung added or dropped is a change, while
// non-UDP rungs are ignored.
bool sameEntries(const catalog::Node& fresh, const catalog::Node& current) {
  std::vector<const catalog::EntryPoint*> a, b;
  for (const auto& point : fresh.EntryPoints)
    if (udpRung(point)) a.push_back(&point);
  for (const auto& point : current.EntryPoints)
    if (udpRung(point)) b.push_back(&point);
  return std::ranges::equal(a, b, [](const auto* x, const auto* y) {
    return x->Address == y->Address && x->Port == y->Port;
  });
}

// The order of checks matters. A missing node is gone. A new key or moved UDP rung is changed even
// when the node is tagged to leave. Only an otherwise identical node can be leaving. Example: key
// K1, same rungs, tag "leave" gives leaving; port 51821 with "leave" gives changed.
catalogVerdict judgeCatalogNode(const std::optional<catalog::Node>& fresh,
                                const catalog::Node& current) {
  if (!fresh) return catalogVerdict::gone;
  if (fresh->PublicKey != current.PublicKey || !sameEntries(*fresh, current))
    return catalogVerdict::changed;
  return fresh->Leaving() ? catalogVerdict::leaving : catalogVerdict::unchanged;
}

std::string session::resolve(const std::string& hostPort) const {
  const auto& hook = e_.cfg_.Hooks.Resolve;
  // Without a Resolve hook the host:port is used as given.
  return hook ? hook(hostPort) : hostPort;
}

void session::forceHard(const std::string& reason) {
  std::lock_guard lock(mu_);
  // A later call overwrites a reason that is still waiting to be acted on.
  w_.forceHard = reason;
}

void session::onNetworkChange(const std::string& netType) {
  // Holding opMu_ for the whole reaction keeps teardown from closing the tunnel under it; the
  // shared_ptr copy keeps the tunnel object alive as well.
  std::lock_guard op(opMu_);
  auto tun = tunnel();
  if (!tun || ctx_.done()) return;
  grace();
  catalog::Node node;
  std::string path;
  int port;
  {
    // Copies node, path and port under mu_ so the knock, swaps and reconnects below run without
    // it, as the class's lock rules require.
    std::lock_guard lock(mu_);
    node = node_;
    path = path_;
    port = port_;
  }
  e_.rec_->Lifecycle("network-change", "extension", netType, id_, uptimeSeconds());
  e_.log_.Infof("network change → %s: tunnel on %s:%d [%s]", netType, node.ID, port, path);
  e_.prepareResolve(e_.validCatalog().get(), "network-change");
  // A "tls" path tries to return to UDP; any other path re-applies the UDP endpoint on the port in
  // use.
  if (path == "tls") {
    leaveTLSPath(*tun, node);
  } else {
    reapplyUDP(*tun, node, port);
  }
}

void session::leaveTLSPath(wg::Tunnel& tun, const catalog::Node& node) {
  auto netKey = e_.network().key;
  std::vector<const catalog::EntryPoint*> rungs;
  // Only UDP rungs can take the tunnel off the bridge.
  for (const auto& point : node.EntryPoints)
    if (udpRung(point)) rungs.push_back(&point);
  auto nodeKey = decodeKey(node.PublicKey);
  auto deviceKey = tunnelKey();
  // Knocking needs a UDP rung and both keys. With no rung or a key that fails to decode, the code
  // falls through to reopening the bridge.
  if (!rungs.empty() && nodeKey && deviceKey) {
    // Prefers the rung whose port this network remembered; otherwise the node's first UDP rung.
    // Example: rungs 51820 and 443 with 443 remembered knocks on 443.
    auto remembered = e_.memory_->Get(netKey).Port;
    auto it = std::ranges::find(rungs, remembered, &catalog::EntryPoint::Port);
    const auto& rung = it != rungs.end() ? **it : *rungs.front();
    ladder::KnockParams knock;
    knock.PrivateKey = *deviceKey;
    knock.NodePublicKey = *nodeKey;
    knock.Endpoint = resolve(rung.HostPort());
    knock.Sockets = e_.cfg_.Hooks.Sockets;
    // Only an answer to this knock leads to moving the tunnel; silence or an error falls through
    // to reopening the bridge.
    auto answer = ladder::Knock(ctx_, knock);
    if (answer.Answered) {
      e_.log_.Infof("network change: UDP %d answers in %dms → leaving the TLS path", rung.Port,
                    std::chrono::duration_cast<std::chrono::milliseconds>(answer.Elapsed).count());
      (void)ctx_.sleep(kSettle);
      // The tunnel sends straight to the node from now on; no bridge admits
      // it any longer.
      std::shared_ptr<ladder::Link> carrier;
      {
        std::lock_guard lock(mu_);
        // Keeps the current carrier so it can admit the tunnel again if the peer swap fails.
        carrier = carrier_;
      }
      // Detaches the bridge before the peer moves, so it no longer admits the tunnel's bind.
      carryThrough(nullptr);
      // On success the port is remembered for this network and the node is adopted again with a
      // wg/udp outcome on the knocked endpoint.
      if (auto moved = tun.ReplacePeer(knock.Endpoint, *nodeKey); moved) {
        e_.memory_->RememberUDP(netKey, rung.Port);
        ladder::Outcome out;
        out.OK = true;
        out.Endpoint = knock.Endpoint;
        out.Path = "wg";
        out.Port = rung.Port;
        out.Transport = "udp";
        adopt(node, out);
        e_.rec_->Lifecycle("path-switch", "extension", "tls->udp", id_, uptimeSeconds());
        return;
      }
      // The swap failed: the previous carrier admits the tunnel again, and the code goes on to
      // reopen the bridge.
      carryThrough(carrier);
    }
  }

  std::shared_ptr<ladder::Link> link;
  {
    std::lock_guard lock(mu_);
    link = link_;
  }
  // With no adopted bridge there is nothing to reopen.
  if (!link) return;
  if (auto reopened = link->Reconnect(ctx_); !reopened) {
    e_.log_.Warnf(
        "network change: tls link reconnect failed (%s) → the link's own retries take over",
        reopened.error().text());
    return;
  }
  e_.log_.Infof("network change: tls link reopened");
  std::lock_guard lock(mu_);
  // A reopened bridge clears linkGaveUp_, so linkBroken hands out its done signal again.
  linkGaveUp_ = false;
}

void session::reapplyUDP(wg::Tunnel& tun, const catalog::Node& node, int port) {
  // Looks for the UDP rung on the port in use. If the node no longer lists it, only the kick runs.
  auto rung = std::ranges::find_if(node.EntryPoints, [&](const catalog::EntryPoint& point) {
    return udpRung(point) && point.Port == port;
  });
  if (rung != node.EntryPoints.end()) {
    if (auto set = tun.SetEndpoint(resolve(rung->HostPort())); !set) {
      e_.log_.Warnf("network change: re-applying the endpoint failed: %s", set.error().text());
    }
  }
  // The kick runs even when setting the endpoint failed; both failures are only logged.
  if (auto kicked = tun.Kick(); !kicked) {
    e_.log_.Warnf("network change: kick failed: %s", kicked.error().text());
  }
}

std::optional<base::Context> session::linkBroken() const {
  std::lock_guard lock(mu_);
  // Empty when no bridge is in use or its reconnects gave up, so nothing waits on a bridge that
  // the watchdog now owns.
  if (!link_ || linkGaveUp_) return std::nullopt;
  return link_->Done();
}

void session::onLinkBroken() {
  std::lock_guard op(opMu_);
  std::shared_ptr<ladder::Link> link;
  std::string nodeID;
  {
    std::lock_guard lock(mu_);
    link = link_;
    nodeID = node_.ID;
  }
  // A recovery or a network change may have replaced or reopened the link
  // while this waited for opMu_.
  if (!link || !link->Done().done() || !tunnel() || ctx_.done()) return;
  // The break's cause is logged, or "no error" when the link holds none.
  auto why = link->Err();
  e_.log_.Warnf("tls link to %s broke (%s) → reconnecting on the same local port", nodeID,
                why ? why->text() : std::string("no error"));

  // Three tries after waits of 1, 2 and 4 s. A sleep cut short by the session's end returns
  // without marking the link as given up.
  int attempt = 0;
  for (auto wait : kReconnectWaits) {
    ++attempt;
    if (!ctx_.sleep(wait)) return;
    auto reopened = link->Reconnect(ctx_);
    std::string result = "ok";
    std::string stage;
    if (!reopened) {
      // The logged result is the failing stage when the error is a StageError, else "error"; the
      // stage also steers the TLS refresh below.
      const auto* failed = reopened.error().as<ladder::StageError>();
      stage = failed ? failed->Stage : "";
      result = failed ? stage : "error";
    }
    e_.rec_->Logf("wg_tls_reconnect",
                  {{"node", nodeID}, {"try", std::to_string(attempt)}, {"result", result}});
    if (reopened) {
      e_.log_.Infof("tls link to %s reopened on try %d", nodeID, attempt);
      grace();
      return;
    }
    e_.log_.Warnf("W2V-174: tls link reconnect try %d failed: %s", attempt,
                  reopened.error().text());
    if (ctx_.done()) return;
    // Asks for fresh TLS details with the stage and the grant's token, which is empty without a
    // TLS grant. Only a returned entry rewrites the bridge's address, pin and token for the next
    // try.
    auto token = grant().tls ? grant().tls->token : std::string();
    auto fresh = refreshTLS(ctx_, stage, nodeID, token);
    if (fresh.Entry) {
      link->UpdateConfig(ladder::BridgeConfig{.Address = resolve(fresh.Entry->HostPort()),
                                              .PinSHA256 = fresh.Entry->SHA256,
                                              .Token = fresh.Token,
                                              .Timeout = {},
                                              .Control = e_.cfg_.Hooks.Control});
    }
  }
  // All three tries failed: linkGaveUp_ silences linkBroken, and forceHard leaves the tunnel to a
  // hard recovery.
  e_.log_.Errorf(
      "W2V-174: tls link to %s did not come back after 3 tries → handing over to the watchdog",
      nodeID);
  {
    std::lock_guard lock(mu_);
    linkGaveUp_ = true;
  }
  forceHard("tls link lost after 3 reconnects");
}

std::optional<catalog::Node> session::sameInCatalog(const catalog::Catalog& cat,
                                                    const catalog::Node& current) {
  // A two-hop pair is known by its exit and entry together, and only the
  // request's chain ordering makes those pairs.
  std::vector<catalog::Node> chains;
  // A chain is looked up among candidates(cat, nullptr, false), so nothing is excluded and leaving
  // nodes are kept. When candidates fails, the list stays empty and the chain reads as gone.
  if (current.IsChain()) {
    if (auto ordered = candidates(cat, nullptr, false)) chains = std::move(*ordered);
  }
  const auto& nodes = current.IsChain() ? chains : cat.Nodes;
  // Matches by Key() rather than ID, so for a chain the whole pair must match.
  auto it = std::ranges::find(nodes, current.Key(), &catalog::Node::Key);
  if (it == nodes.end()) return std::nullopt;
  return *it;
}

void session::checkCatalog(const base::Context& ctx, const std::string& reason) {
  // A failed catalog fetch below is only logged; the node in use stays.
  if (!tunnel() || ctx_.done()) return;
  auto cat = e_.RefreshCatalog(ctx, false);
  if (!cat) {
    e_.log_.Warnf("catalog check (%s) failed: %s", reason, cat.error().text());
    return;
  }
  catalog::Node current;
  {
    std::lock_guard lock(mu_);
    current = node_;
  }
  // An empty ID means no node has been adopted yet, so there is nothing to compare.
  if (current.ID.empty()) return;
  auto version = (*cat)->Version;
  auto fresh = sameInCatalog(**cat, current);
  switch (judgeCatalogNode(fresh, current)) {
    // Gone and changed both end in forceHard; only leaving starts a planned switch, given the
    // fresh node so that leave sees its tags.
    case catalogVerdict::gone:
      e_.log_.Warnf("W2V-174: catalog v%d no longer has %s → moving to another node of %s now",
                    version, current.Key(), current.CountryISO);
      forceHard("node " + current.Key() + " left the catalog");
      return;
    case catalogVerdict::changed:
      e_.log_.Warnf(
          "W2V-174: catalog v%d changed %s (key_changed=%s) → re-walking the ladder on it", version,
          current.ID, logx::Flag(fresh->PublicKey != current.PublicKey));
      forceHard("node " + current.ID + " changed in the catalog");
      return;
    case catalogVerdict::leaving:
      leave(**cat, *fresh);
      return;
    case catalogVerdict::unchanged:
      e_.log_.Debugf("catalog check (%s): %s unchanged in v%d", reason, current.ID, version);
      return;
  }
}

}  // namespace orvane::core
