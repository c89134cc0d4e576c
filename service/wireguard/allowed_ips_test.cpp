/*
 * Tests AllowedIps through its public methods, using peers built from freshly generated keys. It
 * covers longest-prefix matching in both families, moving a prefix between peers, removing a peer
 * while another peer's overlapping prefixes stay, and a thousand peers at once. The helpers
 * dereference the parsed result, so every prefix and address literal here must parse.
 */
#include "wireguard/allowed_ips.h"

#include <gtest/gtest.h>

#include "wireguard/peer.h"

namespace orvane::wireguard {
namespace {

std::shared_ptr<Peer> newPeer() {
  // Each peer gets a newly generated private key, so no two peers share a public key.
  return std::make_shared<Peer>(PublicKeyOf(GeneratePrivateKey()),
                                [] { return Steady::duration{}; });
}

IpPrefix prefix(std::string_view text) { return *IpPrefix::Parse(text); }
IpAddress address(std::string_view text) { return *IpAddress::Parse(text); }

TEST(AllowedIps, TheLongestMatchingPrefixWinsInBothFamilies) {
  auto wide = newPeer(), narrow = newPeer(), host = newPeer(), six = newPeer();
  AllowedIps ips;
  ips.Insert(prefix("0.0.0.0/0"), wide);
  ips.Insert(prefix("10.1.2.3/32"), host);  // given before the shorter prefix around it
  ips.Insert(prefix("10.0.0.0/8"), narrow);
  ips.Insert(prefix("fd00::/16"), six);

  struct Case {
    const char* address;
    std::shared_ptr<Peer> owner;
  };
  // fd01::1 and a01:203:: have no owner: there is no IPv6 default, and the
  // families do not mix.
  const Case cases[] = {
      {"192.168.1.1", wide}, {"10.9.9.9", narrow}, {"10.1.2.3", host},   {"10.1.2.2", narrow},
      {"11.0.0.0", wide},    {"fd00::1", six},     {"fd01::1", nullptr}, {"a01:203::", nullptr},
  };
  // The address is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(ips.Lookup(address(c.address)), c.owner) << c.address;
}

TEST(AllowedIps, APrefixGivenAgainMovesToItsNewPeer) {
  auto first = newPeer(), second = newPeer();
  AllowedIps ips;
  ips.Insert(prefix("10.0.0.0/24"), first);
  ips.Insert(prefix("10.0.1.0/24"), first);
  ips.Insert(prefix("10.0.0.0/24"), second);
  EXPECT_EQ(ips.Lookup(address("10.0.0.5")), second);
  EXPECT_EQ(ips.Lookup(address("10.0.1.5")), first);
  EXPECT_EQ(ips.PrefixesOf(first.get()), std::vector{prefix("10.0.1.0/24")});
  EXPECT_EQ(ips.PrefixesOf(second.get()), std::vector{prefix("10.0.0.0/24")});
}

TEST(AllowedIps, RemovingAPeerLeavesTheOthersOverlappingPrefixes) {
  auto outer = newPeer(), inner = newPeer();
  AllowedIps ips;
  ips.Insert(prefix("10.0.0.0/8"), outer);
  ips.Insert(prefix("10.1.0.0/16"), inner);
  // outer's /24 lies below inner's /16, so removing inner must clear only the /16 node and keep
  // the deeper one.
  ips.Insert(prefix("10.1.1.0/24"), outer);
  ips.Insert(prefix("fd00::/8"), inner);

  ips.RemovePeer(inner.get());
  EXPECT_EQ(ips.Lookup(address("10.1.2.3")), outer);  // falls back to the /8
  EXPECT_EQ(ips.Lookup(address("10.1.1.1")), outer);
  // inner's only IPv6 prefix emptied the IPv6 trie, so nothing there matches any more.
  EXPECT_EQ(ips.Lookup(address("fd00::1")), nullptr);
  EXPECT_TRUE(ips.PrefixesOf(inner.get()).empty());
  // The list keeps insertion order, with the /8 before the /24.
  EXPECT_EQ(ips.PrefixesOf(outer.get()),
            (std::vector{prefix("10.0.0.0/8"), prefix("10.1.1.0/24")}));

  ips.RemovePeer(outer.get());
  // With both peers gone, the IPv4 trie was pruned to nothing.
  EXPECT_EQ(ips.Lookup(address("10.1.1.1")), nullptr);
  // What was pruned can be built again.
  ips.Insert(prefix("10.1.1.0/24"), inner);
  EXPECT_EQ(ips.Lookup(address("10.1.1.1")), inner);
}

TEST(AllowedIps, ManyPeersEachFindTheirOwnAddresses) {
  AllowedIps ips;
  std::vector<std::shared_ptr<Peer>> peers;
  for (int i = 0; i < 1000; ++i) {
    peers.push_back(newPeer());
    auto v4 = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24";
    ips.Insert(prefix(v4), peers.back());
    ips.Insert(prefix("fd00::" + std::to_string(i) + ":0/112"), peers.back());
  }
  // A step of 37 samples 28 peers, from i = 0 to i = 999.
  for (int i = 0; i < 1000; i += 37) {
    auto v4 = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".9";
    EXPECT_EQ(ips.Lookup(address(v4)), peers[i]) << v4;
    EXPECT_EQ(ips.Lookup(address("fd00::" + std::to_string(i) + ":9")), peers[i]);
  }
  ips.RemovePeer(peers[500].get());
  EXPECT_EQ(ips.Lookup(address("10.2.0.9")), nullptr);
  EXPECT_EQ(ips.Lookup(address("10.2.1.9")), peers[501]);
}

}  // namespace
}  // namespace orvane::wireguard
