#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::wg {

// Probe packets built by hand, and the test that recognises their answers.

using Ipv4 = std::array<std::uint8_t, 4>;

std::optional<Ipv4> parseIpv4(std::string_view text);

// The Internet checksum (RFC 1071) over the bytes, seeded with `sum`.
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

// A 20-byte IPv4 header without options, checksum filled in.
std::array<std::uint8_t, 20> ipv4Header(std::uint8_t protocol, const Ipv4& source,
                                        const Ipv4& destination, std::uint16_t payloadLength,
                                        std::uint16_t identification);

// An ICMP echo request with the payload "vpn2"; the IPv4 identification is
// the ICMP identifier.
std::vector<std::uint8_t> icmpEcho(const Ipv4& source, const Ipv4& destination,
                                   std::uint16_t identifier, std::uint16_t sequence);

// A UDP DNS query (recursion desired) for the A record of `name` to port 53;
// the IPv4 identification is the DNS id.
std::vector<std::uint8_t> dnsQuery(const Ipv4& source, const Ipv4& destination,
                                   std::uint16_t sourcePort, std::uint16_t id,
                                   std::string_view name);

// 'p' for an echo reply to our identifier (key / 65536), 'd' for a UDP
// answer from port 53 to our port (key % 65536), both from `from` to `to`;
// nullopt for anything else.
std::optional<char> answerKind(std::span<const std::uint8_t> packet, const Ipv4& from,
                               const Ipv4& to, std::uint32_t key);

}  // namespace orvane::wg
