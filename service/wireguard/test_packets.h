#pragma once

#include <cstdint>
#include <span>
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

// The Internet checksum of `bytes` after `seed`, counted 16 bits at a time:
// kept simple on purpose, to check the device's faster sum against.
inline std::uint32_t SlowSum(std::span<const std::uint8_t> bytes, std::uint32_t seed = 0) {
  std::uint32_t sum = seed;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return sum;
}

// Whether a TCP or UDP packet's IPv4 header and transport checksums hold.
inline bool ChecksumsHold(std::span<const std::uint8_t> p) {
  const bool v6 = (p[0] >> 4) == 6;
  const std::size_t ip = v6 ? 40 : static_cast<std::size_t>(p[0] & 0x0f) * 4;
  if (!v6 && SlowSum(p.first(ip)) != 0xffff) return false;
  const std::size_t l4 = p.size() - ip;
  std::uint32_t pseudo = SlowSum(v6 ? p.subspan(8, 32) : p.subspan(12, 8));
  pseudo =
      SlowSum(std::vector<std::uint8_t>{0, v6 ? p[6] : p[9], static_cast<std::uint8_t>(l4 >> 8),
                                        static_cast<std::uint8_t>(l4)},
              pseudo);
  return SlowSum(p.subspan(ip), pseudo) == 0xffff;
}

// Writes a valid checksum into a TCP or UDP packet (and its IPv4 header).
inline void FixChecksums(std::vector<std::uint8_t>& p) {
  const bool v6 = (p[0] >> 4) == 6;
  const std::size_t ip = v6 ? 40 : static_cast<std::size_t>(p[0] & 0x0f) * 4;
  if (!v6) {
    p[10] = p[11] = 0;
    auto sum = ~SlowSum(std::span(p).first(ip));
    p[10] = static_cast<std::uint8_t>(sum >> 8);
    p[11] = static_cast<std::uint8_t>(sum);
  }
  const std::size_t at = ip + ((v6 ? p[6] : p[9]) == 6 ? 16 : 6);
  p[at] = p[at + 1] = 0;
  const std::size_t l4 = p.size() - ip;
  std::uint32_t pseudo = SlowSum(v6 ? std::span(p).subspan(8, 32) : std::span(p).subspan(12, 8));
  pseudo =
      SlowSum(std::vector<std::uint8_t>{0, v6 ? p[6] : p[9], static_cast<std::uint8_t>(l4 >> 8),
                                        static_cast<std::uint8_t>(l4)},
              pseudo);
  auto sum = static_cast<std::uint16_t>(~SlowSum(std::span(p).subspan(ip), pseudo));
  if (sum == 0) sum = 0xffff;
  p[at] = static_cast<std::uint8_t>(sum >> 8);
  p[at + 1] = static_cast<std::uint8_t>(sum);
}

struct TcpFields {
  std::uint32_t seq = 1000;
  std::uint32_t ack = 77;
  std::uint8_t flags = 0x10;  // ACK
  std::uint16_t window = 512;
  std::uint16_t ipId = 40;
  std::vector<std::uint8_t> options;  // a multiple of 4 bytes
};

// A TCP packet from `from`:40000 to `to`:5001 with valid checksums.
inline std::vector<std::uint8_t> TcpPacket(std::string_view from, std::string_view to,
                                           std::span<const std::uint8_t> payload,
                                           const TcpFields& f = {}) {
  auto src = *IpAddress::Parse(from);
  auto dst = *IpAddress::Parse(to);
  const std::size_t ip = src.v6 ? 40 : 20;
  const std::size_t tcp = 20 + f.options.size();
  std::vector<std::uint8_t> p(ip + tcp + payload.size());
  auto put16 = [&](std::size_t at, std::size_t v) {
    p[at] = static_cast<std::uint8_t>(v >> 8);
    p[at + 1] = static_cast<std::uint8_t>(v);
  };
  if (!src.v6) {
    p[0] = 0x45;
    put16(2, p.size());
    put16(4, f.ipId);
    p[6] = 0x40;  // don't fragment
    p[8] = 64;
    p[9] = 6;
    std::copy_n(src.bytes.begin(), 4, p.begin() + 12);
    std::copy_n(dst.bytes.begin(), 4, p.begin() + 16);
  } else {
    p[0] = 0x60;
    put16(4, p.size() - 40);
    p[6] = 6;
    p[7] = 64;
    std::copy_n(src.bytes.begin(), 16, p.begin() + 8);
    std::copy_n(dst.bytes.begin(), 16, p.begin() + 24);
  }
  put16(ip, 40000);
  put16(ip + 2, 5001);
  put16(ip + 4, f.seq >> 16);
  put16(ip + 6, f.seq & 0xffff);
  put16(ip + 8, f.ack >> 16);
  put16(ip + 10, f.ack & 0xffff);
  p[ip + 12] = static_cast<std::uint8_t>(tcp / 4 << 4);
  p[ip + 13] = f.flags;
  put16(ip + 14, f.window);
  std::copy(f.options.begin(), f.options.end(), p.begin() + ip + 20);
  std::copy(payload.begin(), payload.end(), p.begin() + ip + tcp);
  FixChecksums(p);
  return p;
}

// `size` bytes of a pattern that differs at every offset of a 64 KiB run.
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::size_t seed = 0) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i + seed) * 131 >> 3);
  return out;
}

}  // namespace orvane::wireguard::testing
