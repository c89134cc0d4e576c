#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wireguard/crypto.h"
#include "wireguard/keypair.h"
#include "wireguard/messages.h"

namespace orvane::wireguard {

// The length a packet of `size` bytes is padded to before sealing: the next
// multiple of kPaddingMultiple, but never past the TUN device's MTU, so a
// full-sized packet does not grow the outer datagram beyond what the path
// was sized for. A packet already longer than the MTU is not padded; an
// MTU of 0 sets no limit.
inline constexpr std::size_t PaddedSize(std::size_t size, std::size_t mtu) {
  std::size_t padded = (size + kPaddingMultiple - 1) / kPaddingMultiple * kPaddingMultiple;
  if (mtu != 0 && padded > mtu) padded = size > mtu ? size : mtu;
  return padded;
}

// Room a buffer needs around a packet of `size` bytes to seal it in place:
// the header in front (the packet starts at kTransportHeaderSize) and the
// padding and tag behind.
inline constexpr std::size_t SealedSize(std::size_t size, std::size_t mtu) {
  return kTransportHeaderSize + PaddedSize(size, mtu) + kTagSize;
}

// Seals the packet that sits at buffer[kTransportHeaderSize, +size) into a
// transport message in the same buffer and returns its length. Refuses
// (nullopt, buffer untouched) when the buffer cannot hold
// SealedSize(size, mtu) bytes.
std::optional<std::size_t> SealInPlace(Aead& aead, const Key& key, std::uint32_t receiver,
                                       std::uint64_t counter, std::span<std::uint8_t> buffer,
                                       std::size_t size, std::size_t mtu);

// Opens a transport message in place; the plaintext (with padding) is then
// at message[kTransportHeaderSize, +returned size). nullopt when the message
// does not authenticate.
std::optional<std::size_t> OpenInPlace(Aead& aead, const Key& key, std::uint64_t counter,
                                       std::span<std::uint8_t> message);

// The length of the IP packet at the front of decrypted plaintext (without
// padding), or nullopt when it is not a whole IPv4 or IPv6 packet.
std::optional<std::size_t> InnerPacketSize(std::span<const std::uint8_t> plaintext);

}  // namespace orvane::wireguard
