/*
 * Seals and opens transport messages in place in the caller's buffer, and measures the IP packet
 * inside decrypted plaintext. SealInPlace zero-pads the packet that sits behind the header, writes
 * the header, then seals the padded body so that ciphertext and tag follow the header. OpenInPlace
 * undoes this on a received message, and InnerPacketSize then reads the IP length field to tell
 * the packet from its padding.
 */
#include "wireguard/transport.h"

#include <cstring>

namespace orvane::wireguard {

std::optional<std::size_t> SealInPlace(Aead& aead, const Key& key, std::uint32_t receiver,
                                       std::uint64_t counter, std::span<std::uint8_t> buffer,
                                       std::size_t size, std::size_t mtu) {
  std::size_t total = SealedSize(size, mtu);
  if (total > buffer.size()) return std::nullopt;
  // This recovers PaddedSize(size, mtu). For example, size 100 at MTU 1420 pads to 112, so bytes
  // 100 to 111 of the body are zeroed.
  std::size_t padded = total - kTransportHeaderSize - kTagSize;
  auto body = buffer.subspan(kTransportHeaderSize, padded);
  std::memset(body.data() + size, 0, padded - size);
  WriteTransportHeader(buffer.first<kTransportHeaderSize>(), {receiver, counter});
  // The output region is the body extended by kTagSize, so the ciphertext overwrites the plaintext
  // and the tag lands right behind it.
  aead.Seal(key, counter, body, {}, buffer.subspan(kTransportHeaderSize, padded + kTagSize));
  return total;
}

std::optional<std::size_t> OpenInPlace(Aead& aead, const Key& key, std::uint64_t counter,
                                       std::span<std::uint8_t> message) {
  auto sealed = message.subspan(kTransportHeaderSize);
  // The tag sits at the end, so the rest is the padded plaintext.
  std::size_t size = sealed.size() - kTagSize;
  if (!aead.Open(key, counter, sealed, {}, sealed.first(size))) return std::nullopt;
  return size;
}

std::optional<std::size_t> InnerPacketSize(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  std::size_t size = 0;
  switch (p[0] >> 4) {
    case 4:
      if (p.size() < 20) return std::nullopt;
      // IPv4 total length counts the header, so a value under 20 cannot be valid.
      size = std::size_t(p[2]) << 8 | p[3];
      if (size < 20) return std::nullopt;
      break;
    case 6:
      if (p.size() < 40) return std::nullopt;
      // IPv6 payload length leaves out the fixed 40-byte header. For example, 1380 gives 1420.
      size = 40 + (std::size_t(p[4]) << 8 | p[5]);
      break;
    default:
      return std::nullopt;
  }
  // A declared length past the data means a truncated packet; data past the length is padding.
  if (size > p.size()) return std::nullopt;
  return size;
}

}  // namespace orvane::wireguard
