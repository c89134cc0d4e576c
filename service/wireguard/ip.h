#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::wireguard {

// An IPv4 or IPv6 address; IPv4 sits in the first four bytes.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  std::size_t size() const { return v6 ? 16 : 4; }
  std::span<const std::uint8_t> view() const { return {bytes.data(), size()}; }
  bool operator==(const IpAddress&) const = default;

  static std::optional<IpAddress> Parse(std::string_view text);
  std::string ToString() const;
};

// A UDP endpoint, written "1.2.3.4:51820" or "[::1]:51820". An endpoint
// learnt from a received datagram also remembers the local address it came
// to, so the answer leaves from that address: a peer that reached us on a
// secondary address must not see the reply come from another.
struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;
  std::optional<IpAddress> local;
  bool operator==(const Endpoint&) const = default;

  static base::Result<Endpoint> Parse(std::string_view text);
  std::string ToString() const;

  // The address and port as cookies bind them to a sender.
  std::size_t SourceBytes(std::span<std::uint8_t, 18> out) const;

  // As a socket address for a socket of the given family: IPv4 endpoints
  // become mapped addresses on an IPv6 socket.
  socklen_t ToSockaddr(sockaddr_storage& out, bool v6Socket) const;
  // Mapped IPv4 addresses come back as plain IPv4.
  static std::optional<Endpoint> FromSockaddr(const sockaddr_storage& in);
};

// An address prefix such as "10.0.0.0/8"; the host bits are cleared.
struct IpPrefix {
  IpAddress address;
  int bits = 0;
  bool operator==(const IpPrefix&) const = default;

  static std::optional<IpPrefix> Parse(std::string_view text);
  std::string ToString() const;
  bool Contains(const IpAddress& a) const;
};

// The destination (or, with source = true, the source) of an IP packet;
// nullopt when the packet is too short or not IPv4/IPv6.
std::optional<IpAddress> PacketAddress(std::span<const std::uint8_t> packet, bool source);

}  // namespace orvane::wireguard
