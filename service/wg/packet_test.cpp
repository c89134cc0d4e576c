/*
 * Checks the packet builders field by field at fixed byte offsets, that each checksum verifies to
 * zero, and that answerKind accepts only the replies its key and addresses describe. Replies are
 * made from requests built by the same code by swapping their addresses and patching the body
 * bytes that differ.
 */
#include "wg/packet.h"

#include <gtest/gtest.h>

namespace orvane::wg {
namespace {

const Ipv4 kTunnel{10, 64, 0, 2};
const Ipv4 kDns{10, 64, 0, 1};

// Reads the big-endian 16-bit word at offset i.
std::uint16_t at16(const std::vector<std::uint8_t>& p, std::size_t i) {
  return static_cast<std::uint16_t>(p[i] << 8 | p[i + 1]);
}

// A reply: the request with addresses swapped and the given first body bytes.
std::vector<std::uint8_t> answer(std::vector<std::uint8_t> request) {
  // Swaps the source bytes 12 to 15 with the destination bytes 16 to 19; the body is left
  // unchanged, so each test patches type or ports itself.
  std::swap_ranges(request.begin() + 12, request.begin() + 16, request.begin() + 16);
  return request;
}

TEST(Packet, ChecksumFollowsRfc1071) {
  // The example of RFC 1071 §3: 0001 f203 f4f5 f6f7 sums to ddf2.
  const std::uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(internetChecksum(words), static_cast<std::uint16_t>(~0xddf2));
  auto header = ipv4Header(17, kTunnel, kDns, 30, 0x1234);
  EXPECT_EQ(internetChecksum(header), 0);  // a valid header sums to zero
  EXPECT_EQ(header[0], 0x45);
  EXPECT_EQ(header[8], 64);
  // 20 header bytes plus the 30 given as payload length.
  EXPECT_EQ(header[2] << 8 | header[3], 50);
}

TEST(Packet, EchoRequestLayout) {
  auto p = icmpEcho(kTunnel, kDns, 0xbeef, 3);
  // 20 bytes of IPv4, 8 of ICMP header and the 4-byte payload.
  ASSERT_EQ(p.size(), 32u);
  EXPECT_EQ(p[9], 1);
  EXPECT_EQ(at16(p, 4), 0xbeef);  // IPv4 identification = ICMP identifier
  EXPECT_EQ(p[20], 8);
  EXPECT_EQ(at16(p, 24), 0xbeef);
  EXPECT_EQ(at16(p, 26), 3);
  EXPECT_EQ(std::string(p.begin() + 28, p.end()), "vpn2");
  // The ICMP checksum covers only the message after the 20-byte IPv4 header.
  EXPECT_EQ(internetChecksum(std::span(p).subspan(20)), 0);
}

TEST(Packet, DnsQueryLayout) {
  auto p = dnsQuery(kTunnel, kDns, 23456, 0x4242, "example.com");
  EXPECT_EQ(p[9], 17);
  EXPECT_EQ(at16(p, 4), 0x4242);
  // The UDP header starts at 20: source port, destination port at 22, length at 24, checksum at
  // 26; DNS starts at 28.
  EXPECT_EQ(at16(p, 20), 23456);
  EXPECT_EQ(at16(p, 22), 53);
  // The UDP length covers everything after the 20-byte IPv4 header.
  EXPECT_EQ(at16(p, 24), p.size() - 20);
  EXPECT_EQ(at16(p, 28), 0x4242);
  EXPECT_EQ(at16(p, 30), 0x0100);
  EXPECT_EQ(at16(p, 32), 1);
  const std::vector<std::uint8_t> name = {7,   'e', 'x', 'a', 'm', 'p', 'l', 'e', 3,
                                          'c', 'o', 'm', 0,   0,   1,   0,   1};
  // The question starts at 40, after the 12-byte DNS header whose remaining counts are zero.
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 40, p.end()), name);
  // The UDP checksum verifies over the pseudo-header.
  std::uint32_t pseudo = 0x0a40 + 0x0002 + 0x0a40 + 0x0001 + 17 + (p.size() - 20);
  EXPECT_EQ(internetChecksum(std::span(p).subspan(20), pseudo), 0);
}

TEST(Packet, AnswerKindRecognisesOnlyOurAnswers) {
  const std::uint16_t id = 0x0102, port = 30000;
  // The identifier in the high 16 bits and the port in the low: 0x0102 * 65536 + 30000.
  const std::uint32_t key = std::uint32_t(id) * 65536 + port;
  auto echoReply = answer(icmpEcho(kTunnel, kDns, id, 1));
  // Type 8 becomes 0 to make a reply; the checksum is not updated, and answerKind does not check
  // it.
  echoReply[20] = 0;
  EXPECT_EQ(answerKind(echoReply, kDns, kTunnel, key), 'p');

  auto dnsReply = answer(dnsQuery(kTunnel, kDns, port, 7, "example.com"));
  // Swapping the ports makes 53 the source and 30000 the destination.
  std::swap_ranges(dnsReply.begin() + 20, dnsReply.begin() + 22, dnsReply.begin() + 22);
  EXPECT_EQ(answerKind(dnsReply, kDns, kTunnel, key), 'd');

  EXPECT_EQ(answerKind(dnsReply, Ipv4{9, 9, 9, 9}, kTunnel, key), std::nullopt);  // other source
  // key + 1 changes only the low half, so the expected port becomes 30001.
  EXPECT_EQ(answerKind(dnsReply, kDns, kTunnel, key + 1), std::nullopt);          // other port
  auto request = answer(icmpEcho(kTunnel, kDns, id, 1));  // type 8, not a reply
  EXPECT_EQ(answerKind(request, kDns, kTunnel, key), std::nullopt);
  // The identifier no longer equals the key's high half.
  auto otherId = answer(icmpEcho(kTunnel, kDns, id + 1, 1));
  otherId[20] = 0;
  EXPECT_EQ(answerKind(otherId, kDns, kTunnel, key), std::nullopt);

  // One byte short of the 28 that answerKind requires.
  std::vector<std::uint8_t> short27(echoReply.begin(), echoReply.begin() + 27);
  EXPECT_EQ(answerKind(short27, kDns, kTunnel, key), std::nullopt);
  auto v6 = echoReply;
  // 0x65 puts 6 in the version nibble.
  v6[0] = 0x65;
  EXPECT_EQ(answerKind(v6, kDns, kTunnel, key), std::nullopt);
  auto longHeader = echoReply;
  longHeader[0] = 0x4f;  // claims 60 bytes of header in a 32-byte packet
  EXPECT_EQ(answerKind(longHeader, kDns, kTunnel, key), std::nullopt);
}

}  // namespace
}  // namespace orvane::wg
