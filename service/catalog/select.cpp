/*
 * Builds random, weight-biased orderings of catalog nodes for connecting, either single nodes of a
 * country or two-hop chains from a multihop pair. Order and ChainOrder each filter the catalog
 * into candidates, pass them through weighed to drop zero-weight nodes when others have weight,
 * then hand them to weightedShuffle, which draws from the caller's Rand. A chain is represented as
 * a copy of its exit node rewritten by chainNode to be reached through the entry, so the same
 * shuffle and exclusion by Key serve both. An empty candidate set is reported as NoNode or NoChain
 * rather than an empty list.
 */
#include "catalog/select.h"

#include <algorithm>
#include <climits>

#include "catalog/lookup.h"

namespace orvane::catalog {

namespace {

// Nodes with a positive weight; all of them when none has one, so a
// catalog that weighs everything 0 still connects.
std::vector<Node> weighed(std::vector<Node> candidates) {
  // Copies are kept so that falling back to the full list needs no second pass; the tests show a
  // null weight counts as positive here while 0 does not.
  std::vector<Node> positive;
  for (const auto& node : candidates) {
    if (node.EffectiveWeight() > 0) positive.push_back(node);
  }
  return positive.empty() ? candidates : positive;
}

base::Error noNode() { return base::Error::of(NoNode{}, "catalog: no node in this country"); }

base::Error noChain() {
  return base::Error::of(NoChain{}, "catalog: no chain between these countries");
}

// The exit node as reached through the entry node's forwarding port.
Node chainNode(const Node& entry, const Node& exit, int entryPort) {
  auto wireGuard = std::ranges::find(entry.EntryPoints, "wg", &EntryPoint::PathKind);
  Node chain = exit;
  chain.Via = entry.ID;
  chain.ViaPort = entryPort;
  chain.TLS.reset();
  chain.EntryPoints = {EntryPoint{
      .Address = wireGuard->Address, .Port = entryPort, .Path = "wg", .Transport = "udp"}};
  // Marking the chain lets skipLeaving and Leaving() drop a chain whose entry is leaving, even
  // though the copied exit node is not; the catalog's own node keeps its tags.
  if (entry.Leaving() && !exit.Leaving()) chain.Tags.push_back("leave");
  return chain;
}

}  // namespace

std::vector<Node> weightedShuffle(std::vector<Node> nodes, const Rand& rand) {
  // Weights are capped so that their sum always fits the draw's int; only
  // absurd weights (over INT_MAX / count) lose their exact proportion.
  const std::int64_t cap = INT_MAX / std::max<std::int64_t>(1, std::ssize(nodes));
  // Clamping to at least 1 keeps zero and negative weights drawable, so every node still appears
  // once; with 5 nodes the cap is INT_MAX / 5.
  auto weightOf = [cap](const Node& n) {
    return std::clamp<std::int64_t>(n.EffectiveWeight(), 1, cap);
  };

  std::vector<Node> order;
  order.reserve(nodes.size());
  while (!nodes.empty()) {
    std::int64_t sum = 0;
    for (const auto& node : nodes) sum += weightOf(node);
    // A Rand outside [0, sum) still yields a full permutation: a negative r picks the first node,
    // one too large falls through to the preset last node.
    std::int64_t r = rand(static_cast<int>(sum));
    auto picked = std::prev(nodes.end());
    // Walks the cumulative weights until r goes negative; with weights 1, 3, 6 and r = 2, it
    // leaves 1 after the first, -2 after the second, so the middle node is picked.
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
      r -= weightOf(*it);
      if (r < 0) {
        picked = it;
        break;
      }
    }
    order.push_back(std::move(*picked));
    nodes.erase(picked);
  }
  return order;
}

base::Result<std::vector<Node>> Catalog::Order(std::string_view country,
                                               const std::set<std::string>& exclude,
                                               bool skipLeaving, const Rand& rand) const {
  auto code = wantedCode(country);
  std::vector<Node> candidates;
  for (const auto& node : Nodes) {
    // An empty code means no country filter; the tests show wantedCode ignores surrounding space
    // and case.
    if (!code.empty() && upper(node.CountryISO) != code) continue;
    if (exclude.contains(node.ID) || (skipLeaving && node.Leaving())) continue;
    // A node is usable with either a WireGuard entry or a TLS bridge; one with only other paths is
    // skipped.
    if (!hasWireGuardEntry(node) && !node.TLS) continue;
    candidates.push_back(node);
  }
  if (candidates.empty()) return base::fail(noNode());
  return weightedShuffle(weighed(std::move(candidates)), rand);
}

base::Result<std::vector<Node>> Catalog::ChainOrder(std::string_view entryCountry,
                                                    std::string_view exitCountry,
                                                    const std::set<std::string>& exclude,
                                                    bool skipLeaving, const Rand& rand) const {
  auto entryCode = wantedCode(entryCountry);
  auto exitCode = wantedCode(exitCountry);
  std::vector<Node> candidates;
  for (const auto& pair : MultihopPairs) {
    auto ends = chainEnds(*this, pair);
    // Pairs that chainEnds cannot resolve are skipped; the tests show a pair with entry port 0
    // yields no chain.
    if (!ends) continue;
    if (!entryCode.empty() && upper(ends->entry->CountryISO) != entryCode) continue;
    if (!exitCode.empty() && upper(ends->exit->CountryISO) != exitCode) continue;
    // Only a WireGuard entry forwards to the exit; a TLS bridge does not.
    if (!hasWireGuardEntry(*ends->entry)) continue;
    auto chain = chainNode(*ends->entry, *ends->exit, pair.EntryPort);
    // Exclusion here matches chain keys of the form exit@entry, not bare node IDs, and the chain's
    // weight is the exit's.
    if (exclude.contains(chain.Key()) || (skipLeaving && chain.Leaving())) continue;
    candidates.push_back(std::move(chain));
  }
  if (candidates.empty()) return base::fail(noChain());
  return weightedShuffle(weighed(std::move(candidates)), rand);
}

}  // namespace orvane::catalog
