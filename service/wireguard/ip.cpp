/*
 * Parses and prints addresses, endpoints and prefixes, converts endpoints to and from socket
 * addresses, and reads addresses out of raw IP headers. Address text goes through inet_pton and
 * inet_ntop. Ports and prefix lengths go through one strict decimal parser.
 */
#include "wireguard/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace orvane::wireguard {
namespace {

std::optional<int> parseNumber(std::string_view text, int max) {
  int value = 0;
  // Allowing at most five digits keeps from_chars clear of int overflow. A minus sign parses but
  // fails value < 0, and trailing text such as "1a" fails the end check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  // Shorter text copied into the zeroed buffer always keeps a terminating zero for inet_pton.
  if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, text.data(), text.size());
  IpAddress a;
  if (inet_pton(AF_INET, buf, a.bytes.data()) == 1) return a;
  a.v6 = true;
  if (inet_pton(AF_INET6, buf, a.bytes.data()) == 1) return a;
  return std::nullopt;
}

std::string IpAddress::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

base::Result<Endpoint> Endpoint::Parse(std::string_view text) {
  auto bad = [&] {
    return base::fail("wireguard: endpoint \"" + std::string(text) + "\" is not address:port");
  };
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) return bad();
  } else if (host.find(':') != std::string_view::npos) {
    return bad();
  }
  auto address = IpAddress::Parse(host);
  auto port = parseNumber(text.substr(colon + 1), 65535);
  if (!address || !port) return bad();
  return Endpoint{*address, static_cast<std::uint16_t>(*port), std::nullopt};
}

std::string Endpoint::ToString() const {
  auto host = address.ToString();
  if (address.v6) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

// Writes the address, then the port in network order: 6 bytes for IPv4 and 18 for IPv6, which is
// why the buffer holds 18.
std::size_t Endpoint::SourceBytes(std::span<std::uint8_t, 18> out) const {
  std::memcpy(out.data(), address.bytes.data(), address.size());
  out[address.size()] = static_cast<std::uint8_t>(port >> 8);
  out[address.size() + 1] = static_cast<std::uint8_t>(port);
  return address.size() + 2;
}

socklen_t Endpoint::ToSockaddr(sockaddr_storage& out, bool v6Socket) const {
  std::memset(&out, 0, sizeof out);
  if (!v6Socket) {
    auto* s = reinterpret_cast<sockaddr_in*>(&out);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    std::memcpy(&s->sin_addr, address.bytes.data(), 4);
    return sizeof *s;
  }
  auto* s = reinterpret_cast<sockaddr_in6*>(&out);
  s->sin6_family = AF_INET6;
  s->sin6_port = htons(port);
  if (address.v6) {
    std::memcpy(&s->sin6_addr, address.bytes.data(), 16);
  } else {
    // An IPv4 address on an IPv6 socket becomes a mapped address: ten zero bytes, two 0xff bytes,
    // then the four address bytes.
    s->sin6_addr.s6_addr[10] = 0xff;
    s->sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&s->sin6_addr.s6_addr[12], address.bytes.data(), 4);
  }
  return sizeof *s;
}

std::optional<Endpoint> Endpoint::FromSockaddr(const sockaddr_storage& in) {
  Endpoint e;
  if (in.ss_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(&in);
    std::memcpy(e.address.bytes.data(), &s->sin_addr, 4);
    e.port = ntohs(s->sin_port);
    return e;
  }
  if (in.ss_family != AF_INET6) return std::nullopt;
  const auto* s = reinterpret_cast<const sockaddr_in6*>(&in);
  e.port = ntohs(s->sin6_port);
  // Mapped addresses are unwrapped, so an IPv4 peer compares equal whichever socket family
  // received it.
  if (IN6_IS_ADDR_V4MAPPED(&s->sin6_addr)) {
    std::memcpy(e.address.bytes.data(), &s->sin6_addr.s6_addr[12], 4);
  } else {
    e.address.v6 = true;
    std::memcpy(e.address.bytes.data(), &s->sin6_addr, 16);
  }
  return e;
}

std::optional<IpPrefix> IpPrefix::Parse(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = IpAddress::Parse(text.substr(0, slash));
  if (!address) return std::nullopt;
  auto bits = parseNumber(text.substr(slash + 1), address->v6 ? 128 : 32);
  if (!bits) return std::nullopt;
  IpPrefix p{*address, *bits};
  for (std::size_t i = 0; i < p.address.bytes.size(); ++i) {
    int keep = std::clamp(p.bits - int(i) * 8, 0, 8);
    p.address.bytes[i] &= static_cast<std::uint8_t>(0xff00 >> keep);
  }
  return p;
}

std::string IpPrefix::ToString() const { return address.ToString() + "/" + std::to_string(bits); }

bool IpPrefix::Contains(const IpAddress& a) const {
  if (a.v6 != address.v6) return false;
  // Compares whole bytes, then the top rest bits of the next byte; this relies on Parse having
  // cleared the prefix's host bits. rest is zero for /32 and /128, so bytes[full] is never read
  // past the end.
  int full = bits / 8;
  if (std::memcmp(a.bytes.data(), address.bytes.data(), full) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<std::uint8_t>(0xff00 >> rest);
  return (a.bytes[full] & mask) == address.bytes[full];
}

std::optional<IpAddress> PacketAddress(std::span<const std::uint8_t> p, bool source) {
  if (p.empty()) return std::nullopt;
  IpAddress a;
  // The version is the high nibble of the first byte. IPv4 addresses sit at offsets 12 and 16 of a
  // 20-byte header, and IPv6 addresses at offsets 8 and 24 of a 40-byte header.
  switch (p[0] >> 4) {
    case 4:
      if (p.size() < 20) return std::nullopt;
      std::memcpy(a.bytes.data(), p.data() + (source ? 12 : 16), 4);
      return a;
    case 6:
      if (p.size() < 40) return std::nullopt;
      a.v6 = true;
      std::memcpy(a.bytes.data(), p.data() + (source ? 8 : 24), 16);
      return a;
    default:
      return std::nullopt;
  }
}

}  // namespace orvane::wireguard
