#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "wireguard/ip.h"

namespace orvane::wireguard::testing {

// A minimal IPv4 (or IPv6) UDP packet from `from` to `to` carrying
// `payload`; checksums are left zero, the device does not look at them.
inline std::vector<std::uint8_t> UdpPacket(std::string_view from, std::string_view to,
                                           std::string_view payload) {
  auto src = *IpAddress::Parse(from);
  auto dst = *IpAddress::Parse(to);
  std::vector<std::uint8_t> p;
  std::size_t udp = 8 + payload.size();
  if (!src.v6) {
    p.resize(20 + udp);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>((20 + udp) >> 8);
    p[3] = static_cast<std::uint8_t>(20 + udp);
    p[8] = 64;
    p[9] = 17;
    std::copy_n(src.bytes.begin(), 4, p.begin() + 12);
    std::copy_n(dst.bytes.begin(), 4, p.begin() + 16);
  } else {
    p.resize(40 + udp);
    p[0] = 0x60;
    p[4] = static_cast<std::uint8_t>(udp >> 8);
    p[5] = static_cast<std::uint8_t>(udp);
    p[6] = 17;
    p[7] = 64;
    std::copy_n(src.bytes.begin(), 16, p.begin() + 8);
    std::copy_n(dst.bytes.begin(), 16, p.begin() + 24);
  }
  std::size_t at = p.size() - udp;
  p[at] = 0x30;
  p[at + 1] = 0x39;
  p[at + 2] = 0x30;
  p[at + 3] = 0x39;
  p[at + 4] = static_cast<std::uint8_t>(udp >> 8);
  p[at + 5] = static_cast<std::uint8_t>(udp);
  std::copy(payload.begin(), payload.end(), p.begin() + at + 8);
  return p;
}

}  // namespace orvane::wireguard::testing
