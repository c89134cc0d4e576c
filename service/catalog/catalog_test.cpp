/*
 * Checks parsing of a full payload, the defaults for null and missing keys, rejection of malformed
 * or out-of-range values with the common prefix, chain keys, and the country and chain summaries
 * of one shared sample catalog.
 */
#include "catalog/catalog.h"

#include <gtest/gtest.h>

namespace orvane::catalog {
namespace {

Catalog parsed(std::string_view text) {
  auto catalog = Parse(text);
  EXPECT_TRUE(catalog) << catalog.error().text();
  // A failed parse has already marked the test failed; the empty catalog lets the later checks
  // still run.
  return catalog.value_or(Catalog{});
}

TEST(Parse, ReadsEveryField) {
  auto c = parsed(R"({
    "fmt": "catalog/1", "network_id": "orvane", "version": 9, "issued_at": 100,
    "expires_at": 200, "future_key": {"ignored": true},
    "api": {"base_urls": ["https://a.test"], "addresses": ["192.0.2.1:443"]},
    "persistent_keepalive_sec": 25,
    "path_policy": {"ladder": {"failures_per_entry": 2, "entries_before_fallback": 3,
                               "refresh_catalog_before_terminal": false},
                    "probe": {"window_sec": 2.5}},
    "nodes": [{"id": "de-1", "public_key": "pk", "country_iso": "de", "city": "Berlin",
               "weight": 7, "tier": "paid", "tags": ["leave"],
               "entry_points": [{"address": "2001:db8::1", "port": 51820, "path": "",
                                 "transport": "udp"}],
               "tls": {"address": "198.51.100.1", "port": 443, "sha256": "ab"}}],
    "awg_params": {"jc": 4},
    "multihop_pairs": [{"entry_node": "de-1", "exit_node": "nl-1", "entry_port": 5001}]
  })");
  EXPECT_EQ(c.Version, 9);
  EXPECT_EQ(c.ExpiresAt, 200);
  EXPECT_EQ(c.API.Addresses, std::vector<std::string>{"192.0.2.1:443"});
  EXPECT_EQ(c.PersistentKeepaliveSec, 25);
  EXPECT_EQ(c.PathPolicy.Ladder.EntriesBeforeFallback, 3);
  EXPECT_FALSE(c.PathPolicy.RefreshBeforeTerminal());
  EXPECT_DOUBLE_EQ(c.PathPolicy.Probe.WindowSec, 2.5);
  EXPECT_EQ(c.AWGParams, base::Json({{"jc", 4}}));
  ASSERT_EQ(c.Nodes.size(), 1u);
  const auto& n = c.Nodes[0];
  EXPECT_EQ(n.EffectiveWeight(), 7);
  EXPECT_TRUE(n.Leaving());
  EXPECT_EQ(n.Key(), "de-1");
  ASSERT_EQ(n.EntryPoints.size(), 1u);
  // An explicit empty path reads as wg.
  EXPECT_EQ(n.EntryPoints[0].PathKind(), "wg");
  EXPECT_EQ(n.EntryPoints[0].HostPort(), "2001:db8::1:51820");
  ASSERT_TRUE(n.TLS);
  EXPECT_EQ(n.TLS->HostPort(), "198.51.100.1:443");
  ASSERT_EQ(c.MultihopPairs.size(), 1u);
  EXPECT_EQ(c.MultihopPairs[0].EntryPort, 5001);
}

TEST(Parse, NullsAndMissingKeysAreEmpty) {
  // The first text nulls node fields and the second nulls catalog fields; both must read as unset.
  auto bare = parsed(R"({"nodes": [{"id": "a", "weight": null, "tls": null}]})");
  auto nulls = parsed(R"({"nodes": [{"id": "a"}], "awg_params": null, "path_policy": null,
                          "multihop_pairs": null})");
  // Absent keys and explicit nulls must give the same values.
  for (const auto& c : {bare, nulls}) {
    EXPECT_TRUE(c.AWGParams.is_null());
    EXPECT_TRUE(c.PathPolicy.RefreshBeforeTerminal());
    EXPECT_TRUE(c.MultihopPairs.empty());
    EXPECT_EQ(c.Nodes[0].EffectiveWeight(), 100);
    EXPECT_FALSE(c.Nodes[0].TLS);
    EXPECT_FALSE(c.Nodes[0].Leaving());
  }
}

TEST(Parse, RefusesWhatDoesNotDecode) {
  // Each text fails for its own reason: truncated JSON, a top-level array, an object where a list
  // is wanted, a string, a fraction or a huge float for an integer, a port too large for int, a
  // weight one past the int64 maximum, and a number where a node object is wanted.
  for (std::string_view text : {
           R"({"nodes": )",
           R"([])",
           R"({"nodes": {}})",
           R"({"version": "9"})",
           R"({"version": 1.5})",
           R"({"version": 1e300})",
           R"({"nodes": [{"entry_points": [{"port": 4294967296}]}]})",
           R"({"nodes": [{"weight": 9223372036854775808}]})",
           R"({"nodes": [5]})",
       }) {
    SCOPED_TRACE(text);
    auto c = Parse(text);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().text().starts_with("catalog: payload does not decode: "))
        << c.error().text();
  }
}

TEST(Node, ChainKeyNamesExitThenEntry) {
  // Only Via makes a node a chain; Key then puts the exit id first.
  Node n;
  n.ID = "nl-1";
  EXPECT_FALSE(n.IsChain());
  n.Via = "de-1";
  EXPECT_TRUE(n.IsChain());
  EXPECT_EQ(n.Key(), "nl-1@de-1");
  EntryPoint bridge;
  bridge.Path = "ws";
  EXPECT_EQ(bridge.PathKind(), "ws");
}

// In the shared sample, de-3 has no tier and counts as free, nowhere has a blank code and belongs
// to no country, at-1 has only a TLS entry, ghost names no node, and one pair has port 0.
const char* kSummaryCatalog = R"({
  "nodes": [
    {"id": "de-1", "country_iso": "de", "city": "Frankfurt", "tier": "paid",
     "entry_points": [{"address": "10.0.0.1", "port": 51820}]},
    {"id": "de-2", "country_iso": "DE", "city": "Berlin", "tier": "free"},
    {"id": "de-3", "country_iso": "De", "city": "Frankfurt", "weight": 0},
    {"id": "nl-1", "country_iso": "nl", "tier": "paid",
     "entry_points": [{"address": "10.0.0.2", "port": 51820}]},
    {"id": "nowhere", "country_iso": ""},
    {"id": "at-1", "country_iso": "at", "tls": {"address": "10.0.0.3", "port": 443}}
  ],
  "multihop_pairs": [
    {"entry_node": "nl-1", "exit_node": "de-1", "entry_port": 5001},
    {"entry_node": "de-1", "exit_node": "nl-1", "entry_port": 5002},
    {"entry_node": "de-1", "exit_node": "de-2", "entry_port": 5003},
    {"entry_node": "de-1", "exit_node": "nl-1", "entry_port": 5004},
    {"entry_node": "de-2", "exit_node": "nl-1", "entry_port": 5005},
    {"entry_node": "at-1", "exit_node": "nl-1", "entry_port": 5006},
    {"entry_node": "nl-1", "exit_node": "at-1", "entry_port": 0},
    {"entry_node": "ghost", "exit_node": "nl-1", "entry_port": 5007}
  ]
})";

TEST(Countries, SummarisesEveryNodeByCode) {
  auto countries = parsed(kSummaryCatalog).Countries();
  // DE merges de, DE and De into 3 nodes, with Frankfurt listed once and the cities sorted;
  // nowhere is left out.
  std::vector<Country> want = {
      {.ISO = "AT", .HasFree = true, .HasPaid = false, .Cities = {}, .Nodes = 1},
      {.ISO = "DE",
       .HasFree = true,
       .HasPaid = true,
       .Cities = {"Berlin", "Frankfurt"},
       .Nodes = 3},
      {.ISO = "NL", .HasFree = false, .HasPaid = true, .Cities = {}, .Nodes = 1},
  };
  EXPECT_EQ(countries, want);
  // NL has no city, so cities is written as null.
  EXPECT_EQ(base::Json(countries[2]).dump(),
            R"({"iso":"NL","has_free":false,"has_paid":true,"cities":null,"nodes":1})");
  // An empty payload object parses and gives no countries.
  EXPECT_TRUE(parsed("{}").Countries().empty());
}

TEST(Chains, ListsEachReachableCombinationOnce) {
  // Skipped: an entry without a WireGuard entry point (de-2, at-1), port 0,
  // and an unknown node.
  std::vector<Chain> want = {
      {.Entry = "DE", .Exit = "DE"}, {.Entry = "DE", .Exit = "NL"}, {.Entry = "NL", .Exit = "DE"}};
  // de-1 to nl-1 at ports 5002 and 5004 collapse into one DE to NL, and de-1 to de-2 gives DE to
  // DE because the exit needs no WireGuard entry point; the result is sorted by entry, then exit.
  EXPECT_EQ(parsed(kSummaryCatalog).Chains(), want);
  EXPECT_TRUE(parsed("{}").Chains().empty());
  EXPECT_EQ(base::Json(want[0]).dump(), R"({"entry":"DE","exit":"DE"})");
}

}  // namespace
}  // namespace orvane::catalog
