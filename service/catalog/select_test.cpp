/*
 * Tests the weighted shuffle and the Order and ChainOrder filters against small parsed catalogs.
 * Draws come from seeded Mersenne Twister sources so results repeat; statistical checks compare
 * observed first-place shares with the expected weight proportions within five standard
 * deviations. Set checks sort keys with keysOf, so they ignore the random order and look only at
 * which candidates survive.
 */
#include "catalog/select.h"

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

namespace orvane::catalog {
namespace {

Catalog parsed(std::string_view text) {
  auto catalog = Parse(text);
  EXPECT_TRUE(catalog) << catalog.error().text();
  // A failed parse is reported through EXPECT and the test goes on with an empty catalog.
  return catalog.value_or(Catalog{});
}

// A seeded source, so every run draws the same numbers.
Rand seeded(std::uint32_t seed) {
  // The engine is held by shared_ptr so every copy of the returned Rand advances one shared
  // sequence; n must be at least 1 for the distribution.
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine](int n) { return std::uniform_int_distribution<int>(0, n - 1)(*engine); };
}

std::vector<std::string> keysOf(const std::vector<Node>& nodes) {
  std::vector<std::string> keys;
  for (const auto& n : nodes) keys.push_back(n.Key());
  std::ranges::sort(keys);
  return keys;
}

std::vector<std::string> orderKeys(const Catalog& c, std::string_view country,
                                   const std::set<std::string>& exclude = {},
                                   bool skipLeaving = false) {
  auto order = c.Order(country, exclude, skipLeaving, seeded(1));
  EXPECT_TRUE(order) << order.error().text();
  return keysOf(order.value_or(std::vector<Node>{}));
}

std::vector<std::string> chainKeys(const Catalog& c, std::string_view entry, std::string_view exit,
                                   const std::set<std::string>& exclude = {},
                                   bool skipLeaving = false) {
  auto order = c.ChainOrder(entry, exit, exclude, skipLeaving, seeded(1));
  EXPECT_TRUE(order) << order.error().text();
  return keysOf(order.value_or(std::vector<Node>{}));
}

// How often each node key comes first over `draws` orderings.
std::map<std::string, double> firstShares(
    const std::function<std::vector<Node>(const Rand&)>& order, int draws) {
  auto rand = seeded(20240611);
  std::map<std::string, double> shares;
  // Assumes each ordering is non-empty, as front() is taken unchecked.
  for (int i = 0; i < draws; ++i) shares[order(rand).front().Key()] += 1.0 / draws;
  return shares;
}

// Five standard deviations of a share estimated from `draws` samples: the
// check is deterministic with a fixed seed, and would still hold for
// nearly every other seed.
double tolerance(double p, int draws) { return 5 * std::sqrt(p * (1 - p) / draws); }

TEST(WeightedShuffle, HeavierNodesComeFirstInProportionToTheirWeights) {
  // Weights 1, 3 and 6 sum to 10, so the expected first-place shares are 0.1, 0.3 and 0.6.
  auto c = parsed(R"({"nodes": [
    {"id": "light", "country_iso": "de", "weight": 1, "entry_points": [{"port": 1}]},
    {"id": "middle", "country_iso": "de", "weight": 3, "entry_points": [{"port": 1}]},
    {"id": "heavy", "country_iso": "de", "weight": 6, "entry_points": [{"port": 1}]}]})");
  constexpr int kDraws = 20000;
  auto rand = seeded(20240611);
  std::map<std::string, double> first;
  double heavyThenMiddle = 0;
  for (int i = 0; i < kDraws; ++i) {
    auto order = *c.Order("DE", {}, false, rand);
    ASSERT_EQ(order.size(), 3u);
    first[order[0].ID] += 1.0 / kDraws;
    if (order[0].ID == "heavy" && order[1].ID == "middle") heavyThenMiddle += 1.0 / kDraws;
  }
  for (auto [id, p] : {std::pair{"light", 0.1}, {"middle", 0.3}, {"heavy", 0.6}}) {
    EXPECT_NEAR(first[id], p, tolerance(p, kDraws)) << id;
  }
  // Without replacement: after "heavy", "middle" leads with 3 of the 4 left.
  EXPECT_NEAR(heavyThenMiddle, 0.6 * 0.75, tolerance(0.45, kDraws));
}

TEST(WeightedShuffle, KeepsEveryNodeOnceWhateverTheWeightsOrTheSource) {
  std::vector<Node> nodes(5);
  // The maximum weights are clamped to INT_MAX / 5 and -5 and 0 to 1, so the sum still fits an
  // int.
  std::int64_t weights[] = {std::numeric_limits<std::int64_t>::max(), -5, 0, 1,
                            std::numeric_limits<std::int64_t>::max()};
  for (int i = 0; i < 5; ++i) {
    nodes[i].ID = std::to_string(i);
    nodes[i].Weight = weights[i];
  }
  // Besides a fair source, one always below range and one always above it, both of which the
  // shuffle must survive.
  std::vector<Rand> sources = {seeded(3), [](int) { return -1; }, [](int n) { return n + 7; }};
  for (const auto& rand : sources) {
    EXPECT_EQ(keysOf(weightedShuffle(nodes, rand)),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  }
  EXPECT_TRUE(weightedShuffle({}, seeded(3)).empty());
}

TEST(Order, ZeroWeightsStepAsideUnlessAllAreZero) {
  auto c = parsed(R"({"nodes": [
    {"id": "z1", "country_iso": "de", "weight": 0, "entry_points": [{"port": 1}]},
    {"id": "z2", "country_iso": "de", "weight": 0, "entry_points": [{"port": 1}]},
    {"id": "null", "country_iso": "de", "weight": null, "entry_points": [{"port": 1}]},
    {"id": "z3", "country_iso": "nl", "weight": 0, "entry_points": [{"port": 1}]},
    {"id": "z4", "country_iso": "nl", "weight": 0, "entry_points": [{"port": 1}]}]})");
  // In "de" the two zero weights step aside for the null weight, which counts as positive.
  EXPECT_EQ(orderKeys(c, "de"), std::vector<std::string>{"null"});

  constexpr int kDraws = 4000;
  // In "nl" both nodes weigh 0, so both are kept at weight 1 and each leads about half the time.
  auto shares = firstShares([&](const Rand& r) { return *c.Order("nl", {}, false, r); }, kDraws);
  EXPECT_NEAR(shares["z3"], 0.5, tolerance(0.5, kDraws));
  EXPECT_NEAR(shares["z4"], 0.5, tolerance(0.5, kDraws));
}

const char* kCatalog = R"({
  "nodes": [
    {"id": "de-1", "country_iso": "de", "weight": 50,
     "entry_points": [{"address": "10.0.0.1", "port": 51820, "path": ""},
                      {"address": "10.0.0.9", "port": 443, "path": "wg"}]},
    {"id": "de-2", "country_iso": "DE", "tags": ["leave"],
     "entry_points": [{"address": "10.0.0.2", "port": 51820, "path": "wg"}]},
    {"id": "de-tls", "country_iso": "de", "tls": {"address": "10.0.0.3", "port": 443}},
    {"id": "de-ws", "country_iso": "de",
     "entry_points": [{"address": "10.0.0.4", "port": 443, "path": "ws"}]},
    {"id": "nl-1", "country_iso": "nl", "weight": 20, "tags": ["fast"],
     "tls": {"address": "10.0.1.1", "port": 443},
     "entry_points": [{"address": "10.0.1.1", "port": 51820}]},
    {"id": "nl-2", "country_iso": "NL", "tags": ["leave"],
     "entry_points": [{"address": "10.0.1.2", "port": 51820}]}
  ],
  "multihop_pairs": [
    {"entry_node": "de-1", "exit_node": "nl-1", "entry_port": 6001},
    {"entry_node": "de-2", "exit_node": "nl-1", "entry_port": 6002},
    {"entry_node": "de-tls", "exit_node": "nl-1", "entry_port": 6003},
    {"entry_node": "de-1", "exit_node": "nl-2", "entry_port": 0},
    {"entry_node": "nl-1", "exit_node": "de-1", "entry_port": 6004},
    {"entry_node": "de-1", "exit_node": "nl-2", "entry_port": 6005}
  ]
})";

TEST(Order, CandidatesOfACountry) {
  auto c = parsed(kCatalog);
  using Keys = std::vector<std::string>;
  // White space and case do not matter; a TLS-only node counts, one with
  // only a non-WireGuard path does not.
  EXPECT_EQ(orderKeys(c, " de "), (Keys{"de-1", "de-2", "de-tls"}));
  // Skipping leaving nodes drops de-2, whose tags include "leave".
  EXPECT_EQ(orderKeys(c, "De", {}, true), (Keys{"de-1", "de-tls"}));
  // The chain key "nl-1@de-1" matches no node ID, so only de-1 is removed.
  EXPECT_EQ(orderKeys(c, "de", {"de-1", "nl-1@de-1"}), (Keys{"de-2", "de-tls"}));
  EXPECT_EQ(orderKeys(c, ""), (Keys{"de-1", "de-2", "de-tls", "nl-1", "nl-2"}));
  // Candidates keep all their entry points.
  auto order = *c.Order("de", {"de-2", "de-tls"}, false, seeded(1));
  // With de-2 and de-tls excluded the only candidate is de-1, which has two entry points.
  EXPECT_EQ(order.at(0).EntryPoints.size(), 2u);
}

TEST(Order, NoCandidateIsItsOwnError) {
  auto c = parsed(kCatalog);
  for (auto [country, exclude] :
       {std::pair<std::string, std::set<std::string>>{"fr", {}}, {"nl", {"nl-1", "nl-2"}}}) {
    auto order = c.Order(country, exclude, false, seeded(1));
    ASSERT_FALSE(order);
    EXPECT_NE(order.error().as<NoNode>(), nullptr);
    EXPECT_EQ(order.error().text(), "catalog: no node in this country");
  }
}

TEST(ChainOrder, BuildsTheExitReachedThroughTheEntry) {
  auto c = parsed(kCatalog);
  // The excluded key is the reverse chain, from nl-1 into de-1, so it does not remove nl-1@de-1.
  auto order = c.ChainOrder("de", "NL", {"de-1@nl-1"}, true, seeded(1));
  ASSERT_TRUE(order) << order.error().text();
  // de-2 and nl-2 are leaving, de-tls has no WireGuard entry point, port 0
  // forwards nothing, and the excluded key is the chain the other way round.
  ASSERT_EQ(order->size(), 1u);
  const Node& chain = order->front();
  EXPECT_EQ(chain.Key(), "nl-1@de-1");
  EXPECT_EQ(chain.ViaPort, 6001);
  // The chain keeps the exit's weight of 20, not the entry's 50.
  EXPECT_EQ(chain.EffectiveWeight(), 20);
  EXPECT_FALSE(chain.TLS);
  EXPECT_EQ(chain.Tags, std::vector<std::string>{"fast"});
  ASSERT_EQ(chain.EntryPoints.size(), 1u);
  const EntryPoint& entry = chain.EntryPoints[0];
  // The address comes from de-1's first WireGuard-kind point, with the pair's forwarding port
  // instead of the node's.
  EXPECT_EQ(entry.Address, "10.0.0.1");
  EXPECT_EQ(entry.Port, 6001);
  EXPECT_EQ(entry.Path, "wg");
  EXPECT_EQ(entry.Transport, "udp");
}

TEST(ChainOrder, LeavingEntriesMarkTheChainAndExclusionsUseChainKeys) {
  auto c = parsed(kCatalog);
  using Keys = std::vector<std::string>;
  // The port-0 pair and the TLS-only entry give nothing; the pair at port 6005 supplies nl-2@de-1,
  // and nl-1 is also an entry into de-1.
  EXPECT_EQ(chainKeys(c, "", ""), (Keys{"de-1@nl-1", "nl-1@de-1", "nl-1@de-2", "nl-2@de-1"}));
  // A bare node ID in the exclusion set removes no chain.
  EXPECT_EQ(chainKeys(c, "DE", "nl", {"nl-1"}), (Keys{"nl-1@de-1", "nl-1@de-2", "nl-2@de-1"}));
  EXPECT_EQ(chainKeys(c, "DE", "nl", {"nl-1@de-2", "nl-2@de-1"}), (Keys{"nl-1@de-1"}));

  // Only nl-1@de-2 remains, and its leaving entry adds "leave" after the exit's "fast".
  auto order = *c.ChainOrder("de", "nl", {"nl-1@de-1", "nl-2@de-1"}, false, seeded(1));
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0].Tags, (Keys{"fast", "leave"}));
  EXPECT_EQ(c.Nodes[4].Tags, Keys{"fast"});  // the exit node itself is untouched

  // No pair runs from nl to nl, so the error is NoChain.
  auto none = c.ChainOrder("nl", "nl", {}, false, seeded(1));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().as<NoChain>(), nullptr);
  EXPECT_EQ(none.error().text(), "catalog: no chain between these countries");
}

}  // namespace
}  // namespace orvane::catalog
