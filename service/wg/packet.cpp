/*
 * Builds raw IPv4 probe packets, an ICMP echo request and a UDP DNS query, with every header and
 * checksum written by hand, and classifies incoming packets as answers to them. Multi-byte fields
 * go big-endian through put16 and get16, and internetChecksum serves the IPv4 header, the ICMP
 * message and the UDP datagram, the last seeded with the pseudo-header sum. Both builders copy
 * their ICMP identifier or DNS id into the IPv4 identification. answerKind matches replies against
 * a key that packs the ICMP identifier in its high 16 bits and the local UDP port in its low 16
 * bits.
 */
#include "wg/packet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace orvane::wg {
namespace {

// Network byte order: 0xbeef becomes the bytes be ef.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The header followed by the payload, in one allocation.
std::vector<std::uint8_t> packetOf(const std::array<std::uint8_t, 20>& header,
                                   std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet(header.size() + payload.size());
  std::memcpy(packet.data(), header.data(), header.size());
  std::memcpy(packet.data() + header.size(), payload.data(), payload.size());
  return packet;
}

constexpr std::uint8_t kIcmp = 1;
constexpr std::uint8_t kUdp = 17;

}  // namespace

std::optional<Ipv4> parseIpv4(std::string_view text) {
  // INET_ADDRSTRLEN counts the terminating NUL, so text this long cannot be a dotted quad; the
  // copy supplies the NUL that inet_pton needs.
  if (text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  std::string s(text);
  Ipv4 a;
  // inet_pton returns 1 only for a valid address and writes its four bytes in network order.
  if (inet_pton(AF_INET, s.c_str(), a.data()) != 1) return std::nullopt;
  return a;
}

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
  std::size_t i = 0;
  // Adds big-endian 16-bit words onto the seed.
  for (; i + 1 < bytes.size(); i += 2) sum += get16(bytes.data() + i);
  // An odd final byte is padded with a zero low byte, so a trailing 0xab adds 0xab00.
  if (i < bytes.size()) sum += std::uint32_t(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // Once the carries are folded back, the complement is the checksum; over data that already holds
  // a correct checksum this comes to 0.
  return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, 20> ipv4Header(std::uint8_t protocol, const Ipv4& source,
                                        const Ipv4& destination, std::uint16_t payloadLength,
                                        std::uint16_t identification) {
  std::array<std::uint8_t, 20> h{};
  // Version 4 in the high nibble, header length 5 words, i.e. 20 bytes with no options.
  h[0] = 0x45;
  // Total length counts the header too: a 30-byte payload gives 50.
  put16(&h[2], static_cast<std::uint16_t>(20 + payloadLength));
  put16(&h[4], identification);
  // Time to live of 64 hops.
  h[8] = 64;
  h[9] = protocol;
  std::memcpy(&h[12], source.data(), source.size());
  std::memcpy(&h[16], destination.data(), destination.size());
  // Computed last, over the header with its checksum field still zero.
  put16(&h[10], internetChecksum(h));
  return h;
}

std::vector<std::uint8_t> icmpEcho(const Ipv4& source, const Ipv4& destination,
                                   std::uint16_t identifier, std::uint16_t sequence) {
  // Type 8, code 0, zero checksum, identifier and sequence filled in below, then the 4-byte
  // payload: 12 bytes, so the packet is 32.
  std::array<std::uint8_t, 12> icmp{8, 0, 0, 0, 0, 0, 0, 0, 'v', 'p', 'n', '2'};
  put16(&icmp[4], identifier);
  put16(&icmp[6], sequence);
  // Computed after identifier and sequence are in place and while the checksum field is zero.
  put16(&icmp[2], internetChecksum(icmp));
  return packetOf(ipv4Header(kIcmp, source, destination, icmp.size(), identifier), icmp);
}

std::vector<std::uint8_t> dnsQuery(const Ipv4& source, const Ipv4& destination,
                                   std::uint16_t sourcePort, std::uint16_t id,
                                   std::string_view name) {
  std::vector<std::uint8_t> dns(12);
  put16(&dns[0], id);
  // Flags 0x0100 set only recursion desired; one question follows.
  put16(&dns[2], 0x0100);
  put16(&dns[4], 1);
  // Each dot-separated label is written as its length byte and bytes: "example.com" becomes 7
  // example 3 com.
  while (!name.empty()) {
    auto dot = name.find('.');
    auto label = name.substr(0, dot);
    dns.push_back(static_cast<std::uint8_t>(label.size()));
    dns.insert(dns.end(), label.begin(), label.end());
    name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  }
  // The zero root label ends the name, then QTYPE 1 (A) and QCLASS 1 (IN).
  dns.insert(dns.end(), {0, 0, 1, 0, 1});

  auto udpLength = static_cast<std::uint16_t>(8 + dns.size());
  std::vector<std::uint8_t> udp(8);
  put16(&udp[0], sourcePort);
  put16(&udp[2], 53);
  put16(&udp[4], udpLength);
  udp.insert(udp.end(), dns.begin(), dns.end());
  // The pseudo-header sum: both addresses as two words each, the protocol and the UDP length,
  // seeded into the checksum.
  std::uint32_t pseudo = get16(&source[0]) + get16(&source[2]) + get16(&destination[0]) +
                         get16(&destination[2]) + kUdp + udpLength;
  std::uint16_t sum = internetChecksum(udp, pseudo);
  // In UDP a zero checksum means none was computed, so a computed 0 is sent as its equivalent
  // 0xffff.
  put16(&udp[6], sum == 0 ? 0xffff : sum);

  return packetOf(ipv4Header(kUdp, source, destination, udpLength, id), udp);
}

std::optional<char> answerKind(std::span<const std::uint8_t> p, const Ipv4& from, const Ipv4& to,
                               std::uint32_t key) {
  // At least a 20-byte header plus the 8 bytes read from the body, and version 4 in the high
  // nibble.
  if (p.size() < 28 || (p[0] >> 4) != 4) return std::nullopt;
  std::size_t headerLength = std::size_t(p[0] & 0x0f) * 4;
  // The header length comes from the low nibble in words: 0x4f claims 60 bytes, more than a
  // 32-byte packet holds.
  if (headerLength < 20 || p.size() < headerLength + 8) return std::nullopt;
  // Source and destination addresses sit at offsets 12 and 16 and must equal `from` and `to`.
  if (!std::equal(from.begin(), from.end(), p.begin() + 12) ||
      !std::equal(to.begin(), to.end(), p.begin() + 16)) {
    return std::nullopt;
  }
  const std::uint8_t* body = p.data() + headerLength;
  switch (p[9]) {
    case kIcmp:
      // Echo reply is type 0; its identifier at body offset 4 must equal the key's high half, e.g.
      // key 0x01027530 expects 0x0102.
      if (body[0] == 0 && get16(body + 4) == key / 65536) return 'p';
      break;
    case kUdp:
      // UDP source port must be 53 and destination port the key's low half, 0x7530 (30000) for the
      // same key.
      if (get16(body) == 53 && get16(body + 2) == key % 65536) return 'd';
      break;
  }
  return std::nullopt;
}

}  // namespace orvane::wg
