/*
 * Tests sameEntries and judgeCatalogNode on nodes that share the ID "de-fra-1" and a TLS entry.
 * Between cases only the rungs, public key and tags vary.
 */
#include <gtest/gtest.h>

#include "core/session.h"

namespace orvane::core {
namespace {

// Aggregate order is address, port, path, transport; by default path and transport stay empty,
// which sameEntries counts as UDP.
catalog::EntryPoint rung(const std::string& address, int port, const std::string& path = "",
                         const std::string& transport = "") {
  return {address, port, path, transport};
}

catalog::Node node(std::vector<catalog::EntryPoint> points, const std::string& key = "K1",
                   std::vector<std::string> tags = {}) {
  catalog::Node n;
  n.ID = "de-fra-1";
  n.PublicKey = key;
  n.Tags = std::move(tags);
  n.EntryPoints = std::move(points);
  // Every built node gets the same TLS entry; fresh nodes below replace it to show it is ignored.
  n.TLS = catalog::TLSEntry{"192.0.2.1", 443, std::string(64, 'a')};
  return n;
}

// Only the UDP rungs count, in order, by address and port: how a path or
// transport is spelled and the TLS entry do not.
TEST(SameEntries, ComparesTheUdpRungsInOrderByAddressAndPort) {
  // The current node has UDP rungs 51820 then 443, both on 192.0.2.1.
  const auto current = node({rung("192.0.2.1", 51820), rung("192.0.2.1", 443)});
  struct Case {
    const char* name;
    std::vector<catalog::EntryPoint> fresh;
    bool same;
  };
  // In these rows, 8443 with path "tls" is skipped, so that row matches. Port 53 has no path, so
  // it counts, and three UDP rungs against two differ.
  const Case cases[] = {
      {"identical", {rung("192.0.2.1", 51820), rung("192.0.2.1", 443)}, true},
      {"path and transport spelled out",
       {rung("192.0.2.1", 51820, "wg", "udp"), rung("192.0.2.1", 443, "wg", "udp")},
       true},
      {"a non-UDP rung added",
       {rung("192.0.2.1", 51820), rung("192.0.2.1", 443), rung("192.0.2.1", 8443, "tls")},
       true},
      {"a port moved", {rung("192.0.2.1", 51821), rung("192.0.2.1", 443)}, false},
      {"an address moved", {rung("192.0.2.2", 51820), rung("192.0.2.1", 443)}, false},
      {"the order swapped", {rung("192.0.2.1", 443), rung("192.0.2.1", 51820)}, false},
      {"a rung dropped", {rung("192.0.2.1", 51820)}, false},
      {"a rung added",
       {rung("192.0.2.1", 51820), rung("192.0.2.1", 443), rung("192.0.2.1", 53)},
       false},
  };
  for (const auto& c : cases) {
    auto fresh = node(c.fresh);
    // Every fresh node gets another TLS address, port and pin; no expected result depends on it.
    fresh.TLS = catalog::TLSEntry{"198.51.100.9", 8443, std::string(64, 'b')};
    EXPECT_EQ(sameEntries(fresh, current), c.same) << c.name;
  }
}

TEST(JudgeCatalogNode, GoneChangedLeavingOrUnchanged) {
  const auto current = node({rung("192.0.2.1", 51820)});
  struct Case {
    const char* name;
    std::optional<catalog::Node> fresh;
    catalogVerdict want;
  };
  // In "tagged leave and changed", the moved rung outranks the leave tag and the result is
  // changed.
  const Case cases[] = {
      {"not listed", std::nullopt, catalogVerdict::gone},
      {"listed as it was", node({rung("192.0.2.1", 51820)}), catalogVerdict::unchanged},
      {"another key", node({rung("192.0.2.1", 51820)}, "K2"), catalogVerdict::changed},
      {"another port", node({rung("192.0.2.1", 51821)}), catalogVerdict::changed},
      {"tagged leave", node({rung("192.0.2.1", 51820)}, "K1", {"leave"}), catalogVerdict::leaving},
      {"tagged leave and changed", node({rung("192.0.2.1", 51821)}, "K1", {"leave"}),
       catalogVerdict::changed},
      {"another tag only", node({rung("192.0.2.1", 51820)}, "K1", {"new"}),
       catalogVerdict::unchanged},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeCatalogNode(c.fresh, current), c.want) << c.name;
}

}  // namespace
}  // namespace orvane::core
