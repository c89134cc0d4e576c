/*
 * Checks the text, socket-address and prefix handling of the IP types. Also checks allowed-IP
 * lookup by longest prefix, and the IP length check that trims padding from decrypted packets.
 */
#include "wireguard/ip.h"

#include <gtest/gtest.h>

#include "wireguard/allowed_ips.h"
#include "wireguard/peer.h"
#include "wireguard/transport.h"

namespace orvane::wireguard {
namespace {

TEST(Ip, EndpointsParseAndPrint) {
  const std::pair<const char*, const char*> good[] = {
      {"1.2.3.4:51820", "1.2.3.4:51820"},
      {"[::1]:7", "[::1]:7"},
      {"[fd00:0::1]:65535", "[fd00::1]:65535"},
      {"10.0.0.1:0", "10.0.0.1:0"},
  };
  for (auto [in, out] : good) {
    auto e = Endpoint::Parse(in);
    ASSERT_TRUE(e) << in;
    EXPECT_EQ(e->ToString(), out);
  }
  // Each input breaks a different rule: no port, a port above 65535, unbracketed IPv6, bracketed
  // IPv4, a name instead of an address, a negative or empty port, brackets with no port, and empty
  // text.
  for (const char* bad : {"1.2.3.4", "1.2.3.4:65536", "::1:80", "[1.2.3.4]:80", "host:80",
                          "1.2.3.4:-1", "1.2.3.4:", "[::1]", ""}) {
    EXPECT_FALSE(Endpoint::Parse(bad)) << bad;
  }
}

TEST(Ip, SockaddrRoundTripMapsIpv4OnIpv6Sockets) {
  auto e = *Endpoint::Parse("192.0.2.9:1234");
  sockaddr_storage s;
  // The IPv4 endpoint becomes a mapped IPv6 address and must still read back as plain IPv4, equal
  // to the original.
  e.ToSockaddr(s, true);
  EXPECT_EQ(s.ss_family, AF_INET6);
  EXPECT_EQ(Endpoint::FromSockaddr(s), e);
  e.ToSockaddr(s, false);
  EXPECT_EQ(Endpoint::FromSockaddr(s), e);
}

TEST(Ip, PrefixesClearHostBitsAndMatch) {
  auto p = IpPrefix::Parse("10.1.2.3/16");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ToString(), "10.1.0.0/16");
  EXPECT_TRUE(p->Contains(*IpAddress::Parse("10.1.255.1")));
  EXPECT_FALSE(p->Contains(*IpAddress::Parse("10.2.0.1")));
  EXPECT_FALSE(p->Contains(*IpAddress::Parse("::a01:1")));
  // Byte 0 is 0xfd, and a /7 keeps its top seven bits (mask 0xfe), leaving 0xfc.
  EXPECT_EQ(IpPrefix::Parse("fd00::1/7")->ToString(), "fc00::/7");
  EXPECT_TRUE(IpPrefix::Parse("0.0.0.0/0")->Contains(*IpAddress::Parse("8.8.8.8")));
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0", "10.0.0.0/", "x/8", "10.0.0.0/1a"}) {
    EXPECT_FALSE(IpPrefix::Parse(bad)) << bad;
  }
}

TEST(AllowedIps, LongestPrefixWinsAndAPrefixHasOneOwner) {
  auto noJitter = [] { return Steady::duration::zero(); };
  auto a = std::make_shared<Peer>(Key{1}, noJitter);
  auto b = std::make_shared<Peer>(Key{2}, noJitter);
  AllowedIps table;
  table.Insert(*IpPrefix::Parse("0.0.0.0/0"), a);
  table.Insert(*IpPrefix::Parse("10.0.0.0/8"), b);
  EXPECT_EQ(table.Lookup(*IpAddress::Parse("10.9.9.9")), b);
  EXPECT_EQ(table.Lookup(*IpAddress::Parse("11.0.0.1")), a);
  EXPECT_EQ(table.Lookup(*IpAddress::Parse("::1")), nullptr);
  // Inserting an owned prefix for another peer transfers it, so b is left with no prefixes.
  table.Insert(*IpPrefix::Parse("10.0.0.0/8"), a);  // moves to a
  EXPECT_EQ(table.Lookup(*IpAddress::Parse("10.9.9.9")), a);
  EXPECT_TRUE(table.PrefixesOf(b.get()).empty());
  table.RemovePeer(a.get());
  EXPECT_EQ(table.Lookup(*IpAddress::Parse("10.9.9.9")), nullptr);
}

TEST(Transport, InnerPacketSizeTrimsPaddingAndRefusesBrokenHeaders) {
  std::vector<std::uint8_t> v4(48, 0);
  v4[0] = 0x45;
  v4[3] = 40;
  // A total length of 40 in a 48-byte buffer means the eight trailing bytes are padding, and they
  // are trimmed.
  EXPECT_EQ(InnerPacketSize(v4), 40u);
  v4[3] = 60;  // claims more than there is
  EXPECT_EQ(InnerPacketSize(v4), std::nullopt);
  v4[3] = 10;  // shorter than its own header
  EXPECT_EQ(InnerPacketSize(v4), std::nullopt);
  std::vector<std::uint8_t> v6(64, 0);
  v6[0] = 0x60;
  v6[5] = 8;
  // The IPv6 payload length of 8 plus the 40-byte fixed header gives 48 of the 64 bytes.
  EXPECT_EQ(InnerPacketSize(v6), 48u);
  // A version nibble of 5 is neither IPv4 nor IPv6.
  EXPECT_EQ(InnerPacketSize(std::vector<std::uint8_t>{0x50, 0}), std::nullopt);
}

}  // namespace
}  // namespace orvane::wireguard
