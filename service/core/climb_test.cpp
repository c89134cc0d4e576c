/*
 * Table-driven tests pin down three session helpers: nextNode, which picks a climb's next node and
 * may clear the tried-set it is given; decodeKey, which accepts only padded standard base64 of
 * exactly 32 bytes; and recoveryOrder, which puts the node in use first and keeps a paid node
 * among paid nodes. Each case names itself in the failure message, so a broken row is reported by
 * its name.
 */
#include <gtest/gtest.h>

#include "core/session.h"

namespace orvane::core {
namespace {

// Builds a bare node with only an ID. With tls set it also gets a TLS bridge entry, which is what
// nextNode's preference looks for; the entry's fields are filler.
catalog::Node node(const std::string& id, bool tls) {
  catalog::Node n;
  n.ID = id;
  if (tls) n.TLS = catalog::TLSEntry{"192.0.2.1", 443, std::string(64, 'a')};
  return n;
}

// The order a climb takes its nodes in: untried first, in list order; with a
// bridge token, the first untried node that has a bridge once something was
// tried; a full tried-set starts over.
TEST(NextNode, PicksInOrderPrefersABridgeOnceSomethingFailedAndStartsOver) {
  // Only c has a bridge, so the preferTLS cases can tell the bridge preference apart from plain
  // list order.
  const std::vector<catalog::Node> nodes = {node("a", false), node("b", false), node("c", true)};
  struct Case {
    const char* name;
    std::set<std::string> tried;
    bool preferTLS;
    const char* want;
    // The tried-set expected after the call: unchanged while something is still untried, emptied
    // once the set covers the list.
    std::set<std::string> triedAfter;
  };
  const Case cases[] = {
      {"nothing tried", {}, false, "a", {}},
      {"nothing tried, TLS wanted: list order still", {}, true, "a", {}},
      {"first tried", {"a"}, false, "b", {"a"}},
      {"first tried, TLS wanted: the first with a bridge", {"a"}, true, "c", {"a"}},
      {"the bridge node tried too", {"a", "c"}, true, "b", {"a", "c"}},
      {"all tried: over again", {"a", "b", "c"}, false, "a", {}},
      {"more tried than listed (a new list)", {"a", "b", "c", "x"}, true, "a", {}},
  };
  for (const auto& c : cases) {
    // nextNode takes the tried-set by reference and may clear it, so each case works on its own
    // copy.
    auto tried = c.tried;
    EXPECT_EQ(nextNode(nodes, tried, c.preferTLS).ID, c.want) << c.name;
    EXPECT_EQ(tried, c.triedAfter) << c.name;
  }
}

// Two chains share the exit ID "gva" but go via different nodes. The tried-set holds "gva@zrh", so
// only the zrh chain counts as tried and the bsl one is picked.
TEST(NextNode, ChainsAreTriedByTheirKey) {
  auto exit1 = node("gva", false);
  exit1.Via = "zrh";
  auto exit2 = node("gva", false);
  exit2.Via = "bsl";
  std::set<std::string> tried = {"gva@zrh"};
  EXPECT_EQ(nextNode({exit1, exit2}, tried, false).Via, "bsl");
}

TEST(DecodeKey, TakesExactly32BytesOfStandardBase64) {
  auto key = decodeKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 0);
  EXPECT_EQ((*key)[31], 31);
  // Empty, short, long, unpadded and non-base64 inputs must all fail, each with the same message.
  for (const char* bad : {"", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",  // 31 bytes
                          "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ==",  // 34 bytes
                          "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",       // unpadded
                          "not base64 at all!"}) {
    auto decoded = decodeKey(bad);
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().text(), "not a 32-byte base64 key");
  }
}

// recoveryOrder gets the current node, its catalog entry if it is still listed, and the other
// candidates. A current node gone from the catalog is left out, and a paid current node drops the
// free candidates.
TEST(RecoveryOrder, TheNodeInUseFirstAndAPaidUserStaysOnPaidNodes) {
  auto tiered = [](const std::string& id, const std::string& tier) {
    auto n = node(id, false);
    n.Tier = tier;
    return n;
  };
  auto ids = [](const std::vector<catalog::Node>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.ID);
    return out;
  };
  const std::vector<catalog::Node> others = {tiered("free-1", "free"), tiered("paid-2", "paid")};
  struct Case {
    const char* name;
    catalog::Node current;
    bool listed;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"paid, still listed", tiered("paid-1", "paid"), true, {"paid-1", "paid-2"}},
      {"paid, gone from the catalog", tiered("paid-1", "paid"), false, {"paid-2"}},
      {"free", tiered("free-0", "free"), true, {"free-0", "free-1", "paid-2"}},
  };
  for (const auto& c : cases) {
    auto listed = c.listed ? std::optional<catalog::Node>(c.current) : std::nullopt;
    EXPECT_EQ(ids(recoveryOrder(c.current, listed, others)), c.want) << c.name;
  }
  // With only a free node besides a paid current node, the order holds the current node alone.
  EXPECT_EQ(ids(recoveryOrder(tiered("paid-1", "paid"), tiered("paid-1", "paid"),
                              {tiered("free-1", "free")})),
            std::vector<std::string>{"paid-1"})
      << "with only free nodes besides it, a paid node is tried alone";
}

}  // namespace
}  // namespace orvane::core
