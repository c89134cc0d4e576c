// The climb: one ladder round per candidate node, paced and bounded by the
// grant's ready deadline, until a node answers and its tunnel proves useful.

#include <algorithm>

#include <fmt/format.h>

#include "base/encoding.h"
#include "core/engine.h"
#include "core/session.h"

namespace orvane::core {

namespace {

// Rounds start no closer together than this, so a climb over silent nodes
// does not hammer the network.
constexpr auto kRoundPace = std::chrono::seconds(3);

std::string nodeList(const std::vector<catalog::Node>& nodes) {
  std::string out = "[";
  // A separator is added only once out holds more than "[", so two nodes give "[a b]".
  for (const auto& node : nodes) out += (out.size() > 1 ? " " : "") + node.ID;
  return out + "]";
}

// Counts entry points that are plain WireGuard: an empty path or "wg". This is logged as the first
// node's number of UDP rungs.
int udpRungs(const catalog::Node& node) {
  return static_cast<int>(std::ranges::count_if(node.EntryPoints, [](const auto& point) {
    return point.Path.empty() || point.Path == "wg";
  }));
}

// Lets the climb tell a list where some keys work from one where none do; in the second case
// skipping would only spin.
bool anyUsableKey(const std::vector<catalog::Node>& nodes) {
  return std::ranges::any_of(
      nodes, [](const auto& node) { return decodeKey(node.PublicKey).has_value(); });
}

bool sameEntry(const catalog::TLSEntry& a, const catalog::TLSEntry& b) {
  return a.Address == b.Address && a.Port == b.Port && a.SHA256 == b.SHA256;
}

std::optional<catalog::TLSEntry> tlsOf(const catalog::Catalog& cat, const std::string& nodeID) {
  for (const auto& node : cat.Nodes) {
    if (node.ID == nodeID) return node.TLS;
  }
  return std::nullopt;
}

}  // namespace

// Once every node has been tried, tried is cleared and the list cycles. With TLS preferred and at
// least one node tried, the first untried node with TLS comes next; otherwise the first untried
// node in list order. For nodes A, B (TLS) and C, with A tried, the pick is B. Tried nodes are
// keyed by Key(), not by ID.
const catalog::Node& nextNode(const std::vector<catalog::Node>& nodes, std::set<std::string>& tried,
                              bool preferTLS) {
  if (tried.size() >= nodes.size()) tried.clear();
  auto untried = [&](const catalog::Node& node) { return !tried.contains(node.Key()); };
  if (preferTLS && !tried.empty()) {
    auto it =
        std::ranges::find_if(nodes, [&](const auto& node) { return untried(node) && node.TLS; });
    if (it != nodes.end()) return *it;
  }
  auto it = std::ranges::find_if(nodes, untried);
  return it != nodes.end() ? *it : nodes.front();
}

// The key must decode from base64 to exactly 32 bytes.
base::Result<wireguard::Key> decodeKey(const std::string& text) {
  auto bytes = base::Base64Decode(text);
  if (!bytes || bytes->size() != 32) return base::fail("not a 32-byte base64 key");
  wireguard::Key key{};
  std::ranges::copy(*bytes, key.begin());
  return key;
}

// Each pass picks a node, runs one ladder round and, if the node answered, tries to bring the
// tunnel up on it. Rounds are paced until the deadline. The catalog may then be refreshed for one
// last round before giving up. The result is ok, cancelled, an error, or a failure with the last
// detail and kind.
climbResult session::climb(std::shared_ptr<const catalog::Catalog> cat,
                           std::vector<catalog::Node> nodes, attempt& att,
                           std::chrono::system_clock::time_point deadline, bool recovering) {
  climbResult result;
  auto access = grant();
  // An empty token means the grant has no TLS access, so TLS nodes are not preferred.
  auto token = access.tls ? access.tls->token : std::string();
  std::set<std::string> tried;
  int roundNo = 1;
  bool lastRound = false;
  bool usable = anyUsableKey(nodes);

  if (!nodes.empty()) {
    e_.rec_->Logf("wg_ladder_start",
                  {{"node", nodes.front().ID},
                   {"entries", std::to_string(udpRungs(nodes.front()))},
                   {"window", fmt::format("{}", cat->PathPolicy.Probe.WindowSec)},
                   {"via", nodes.front().Via}});
  }
  e_.log_.Infof("ladder: %d node(s) %s, deadline in %ds, tls_token=%s recovering=%s",
                static_cast<int>(nodes.size()), nodeList(nodes),
                std::chrono::duration_cast<std::chrono::seconds>(deadline - e_.now()).count(),
                logx::Flag(!token.empty()), logx::Flag(recovering));

  while (!ctx_.done()) {
    const auto node = nextNode(nodes, tried, !token.empty());
    auto roundStart = std::chrono::steady_clock::now();
    if (!recovering) {
      publish([&](core::State& s) {
        s.Phase = kPhaseKnocking;
        s.NodeID = node.ID;
        s.City = node.City;
        s.Via = node.Via;
      });
    }

    auto nodeKey = decodeKey(node.PublicKey);
    // A node with a bad key is skipped at once, without pacing. Skipping continues while untried
    // nodes remain or the deadline has not passed.
    if (!nodeKey) {
      e_.log_.Errorf("W2V-174: node %s has an unusable public_key in the catalog → skipping it",
                     node.ID);
      tried.insert(node.Key());
      bool untriedLeft = tried.size() < nodes.size();
      // With no usable key in the list at all, cycling until the deadline
      // would only spin.
      if (usable && (untriedLeft || e_.now() < deadline)) continue;
      result.detail = "catalog node keys unusable";
      return result;
    }
    auto deviceKey = tunnelKey();
    if (!deviceKey) {
      result.err = deviceKey.error();
      return result;
    }
    if (node.TLS) {
      // Records the node's TLS entry before the round, so a later pin refresh can tell whether the
      // catalog's entry changed.
      std::lock_guard lock(mu_);
      seenTLS_[node.ID] = *node.TLS;
    }

    auto out = round(node, *deviceKey, *nodeKey, token);
    // The trace accumulates over all rounds and nodes of this attempt.
    att.trace.insert(att.trace.end(), out.Trace.begin(), out.Trace.end());
    e_.rec_->Lifecycle("probe", "extension", out.ProbeReason(), id_, uptimeSeconds());
    e_.rec_->Logf(
        "wg_probe",
        {{"node", node.ID}, {"round", std::to_string(roundNo)}, {"result", out.ProbeReason()}});
    if (!out.Detail.empty()) result.detail = out.Detail;

    if (out.OK) {
      // A recovery is reported as "alt_entry_after_failover". A probe pick made after at least one
      // node was tried becomes "alt_entry_after_n".
      auto reason = recovering ? std::string("alt_entry_after_failover") : out.Reason;
      if (!recovering && reason == "probe_pick" && !tried.empty()) reason = "alt_entry_after_n";
      auto kind = bring(*cat, att, node, *nodeKey, out);
      // An error during bring-up counts as a cancellation if the context is done, and as the
      // climb's error otherwise.
      if (!kind) {
        if (ctx_.done()) break;
        result.err = kind.error();
        return result;
      }
      if (kind->empty()) {
        att.path = out.Path;
        att.reason = reason;
        att.endpoint = telemetry::Endpoint{node.ID, out.Port, out.Transport, out.Path};
        result.ok = true;
        return result;
      }
      // The failure kind is kept as the latest reason, and the climb goes on to the next node.
      result.kind = *kind;
      if (ctx_.done()) break;
    }

    tried.insert(node.Key());
    // The failed node's endpoint comes from the newest trace entry; an empty transport is written
    // as "udp".
    if (!att.trace.empty()) {
      const auto& last = att.trace.back();
      att.endpoint = telemetry::Endpoint{
          node.ID, last.Port, last.Transport.empty() ? "udp" : last.Transport, last.Path};
    }

    if (e_.now() < deadline) {
      // Sleeps out the rest of the 3 s pace counted from the round's start: a 1 s round sleeps 2
      // s. A failed sleep ends the loop as cancelled.
      if (!ctx_.sleep(kRoundPace - (std::chrono::steady_clock::now() - roundStart))) break;
      ++roundNo;
      continue;
    }
    // Past the deadline, one last round follows if the catalog's policy asks for a refresh first.
    // If the refresh fails, or yields no candidates, the last round uses the current list.
    if (!lastRound && cat->PathPolicy.RefreshBeforeTerminal()) {
      e_.log_.Warnf(
          "W2V-174: ready_deadline reached with no answer → forcing a catalog refresh for one last "
          "round");
      auto fresh = e_.RefreshCatalog(ctx_, true);
      if (!fresh) {
        e_.log_.Warnf("forced catalog refresh failed: %s", fresh.error().text());
      } else {
        att.refreshed = true;
        att.catalogVersion = (*fresh)->Version;
        if (auto again = candidates(**fresh, nullptr, false)) {
          nodes = std::move(*again);
          tried.clear();
          cat = *fresh;
          usable = anyUsableKey(nodes);
        }
      }
      lastRound = true;
      ++roundNo;
      continue;
    }
    // Reached after the last round, or when the policy asks for no refresh before giving up.
    e_.log_.Warnf("W2V-174: ladder exhausted after %d round(s): %s", roundNo,
                  traceSummary(att.trace));
    return result;
  }
  result.cancelled = true;
  return result;
}

ladder::Round session::makeRound(const catalog::Node& node, const wireguard::Key& deviceKey,
                                 const wireguard::Key& nodeKey, const std::string& token) {
  const auto& hooks = e_.cfg_.Hooks;
  auto prober = std::make_shared<ladder::WGProber>();
  prober->PrivateKey = deviceKey;
  prober->NodePublicKey = nodeKey;
  prober->Sockets = hooks.Sockets;
  prober->Control = hooks.Control;

  ladder::Round r;
  r.Node = node;
  r.Token = token;
  // Memory is given only to nodes reached directly, that is, with an empty Via.
  if (node.Via.empty()) r.Memory = e_.memory_;
  r.NetKey = e_.network().key;
  r.Prober = prober;
  r.Resolve = hooks.Resolve;
  r.Logf = [this](const std::string& name, std::map<std::string, std::string> params) {
    e_.rec_->Logf(name, std::move(params));
  };
  r.Log = e_.log_.With("ladder");
  return r;
}

ladder::Outcome session::round(const catalog::Node& node, const wireguard::Key& deviceKey,
                               const wireguard::Key& nodeKey, std::string& token) {
  auto r = makeRound(node, deviceKey, nodeKey, token);
  // The token is the climb's own variable, passed by reference. A new token from a refresh
  // therefore also serves the climb's later rounds.
  r.RefreshTLS = [&](const base::Context& ctx, const std::string& stage) {
    auto refreshed = refreshTLS(ctx, stage, node.ID, token);
    if (refreshed.Changed && !refreshed.Token.empty()) token = refreshed.Token;
    return refreshed;
  };
  r.OnlyTLS = req_.OnlyTLS;
  return r.Run(ctx_);
}

ladder::TLSRefresh session::refreshTLS(const base::Context& ctx, const std::string& stage,
                                       const std::string& nodeID, const std::string& token) {
  // At the pin stage, the catalog is refreshed. The node's TLS entry counts as changed only if its
  // address, port or SHA256 differs from the last one seen. The token stays as it is.
  if (stage == ladder::stage::kPin) {
    auto fresh = e_.RefreshCatalog(ctx, true);
    if (!fresh) return {};
    auto entry = tlsOf(**fresh, nodeID);
    if (!entry) return {};
    auto seen = knownTLS(nodeID);
    if (seen && sameEntry(*seen, *entry)) return {};
    return {entry, token, true};
  }
  // At the upgrade stage, a new grant counts only if it carries a different TLS token. That grant
  // is saved to the grant file and to the session before the node's entry is read from the valid
  // catalog.
  if (stage == ladder::stage::kUpgrade) {
    auto granted = e_.hub_->Access(ctx);
    if (!granted || !granted->tls || granted->tls->token == token) return {};
    auto newToken = granted->tls->token;
    e_.writeFile(kGrantFile, *granted);
    setGrant(*granted);
    auto valid = e_.validCatalog();
    if (!valid) return {};
    auto entry = tlsOf(*valid, nodeID);
    if (!entry) return {};
    return {entry, newToken, true};
  }
  return {};
}

std::optional<catalog::TLSEntry> session::knownTLS(const std::string& nodeID) const {
  std::lock_guard lock(mu_);
  auto it = seenTLS_.find(nodeID);
  if (it == seenTLS_.end()) return std::nullopt;
  return it->second;
}

base::Result<wireguard::Key> session::tunnelKey() const {
  auto identity = e_.ids_->Get();
  if (!identity) return base::fail(identity.error());
  // Only the first 32 bytes are used, so a longer tunnel key is accepted.
  if (identity->tunnel_key.size() < 32)
    return base::fail("the device's tunnel key is not 32 bytes");
  wireguard::Key key{};
  std::copy_n(identity->tunnel_key.begin(), 32, key.begin());
  return key;
}

}  // namespace orvane::core
