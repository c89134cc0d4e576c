#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wireguard/crypto.h"

namespace orvane::wireguard {

// The four messages of the protocol, as they travel in UDP datagrams. All
// integers are little-endian; every message starts with a type byte and three
// zero bytes.
enum class MessageType : std::uint8_t {
  kInitiation = 1,
  kResponse = 2,
  kCookieReply = 3,
  kTransport = 4,
};

inline constexpr std::size_t kInitiationSize = 148;
inline constexpr std::size_t kResponseSize = 92;
inline constexpr std::size_t kCookieReplySize = 64;
inline constexpr std::size_t kTransportHeaderSize = 16;
inline constexpr std::size_t kTransportMinSize = kTransportHeaderSize + kTagSize;
// Keepalives are transport messages with nothing inside.
inline constexpr std::size_t kKeepaliveSize = kTransportMinSize;
// The AEAD input of a transport message is padded to a multiple of this.
inline constexpr std::size_t kPaddingMultiple = 16;
// The largest datagram we accept: an IP packet of 65535 bytes plus overhead.
inline constexpr std::size_t kMaxMessageSize = 65535 + kTransportMinSize;

using EncryptedStatic = std::array<std::uint8_t, kKeySize + kTagSize>;
using EncryptedTimestamp = std::array<std::uint8_t, 12 + kTagSize>;
using EncryptedNothing = std::array<std::uint8_t, kTagSize>;
using EncryptedCookie = std::array<std::uint8_t, kMacSize + kTagSize>;
using XNonce = std::array<std::uint8_t, kXNonceSize>;

struct Initiation {
  std::uint32_t sender = 0;
  Key ephemeral{};
  EncryptedStatic encryptedStatic{};
  EncryptedTimestamp encryptedTimestamp{};
  Mac mac1{};
  Mac mac2{};
};

struct Response {
  std::uint32_t sender = 0;
  std::uint32_t receiver = 0;
  Key ephemeral{};
  EncryptedNothing encryptedNothing{};
  Mac mac1{};
  Mac mac2{};
};

struct CookieReply {
  std::uint32_t receiver = 0;
  XNonce nonce{};
  EncryptedCookie encryptedCookie{};
};

// The type of a datagram when its length fits that type, else nullopt.
// Handshake messages have fixed sizes; transport messages have a minimum.
std::optional<MessageType> Classify(Bytes datagram);

using InitiationBytes = std::array<std::uint8_t, kInitiationSize>;
using ResponseBytes = std::array<std::uint8_t, kResponseSize>;
using CookieReplyBytes = std::array<std::uint8_t, kCookieReplySize>;

InitiationBytes Encode(const Initiation& m);
ResponseBytes Encode(const Response& m);
CookieReplyBytes Encode(const CookieReply& m);
// Each decoder takes a datagram that Classify gave its type; nullopt otherwise.
std::optional<Initiation> DecodeInitiation(Bytes datagram);
std::optional<Response> DecodeResponse(Bytes datagram);
std::optional<CookieReply> DecodeCookieReply(Bytes datagram);

// Where mac1 and mac2 sit in a handshake message of `size` bytes: mac1 covers
// everything before it, mac2 everything before mac2.
inline constexpr std::size_t Mac1Offset(std::size_t size) { return size - 2 * kMacSize; }
inline constexpr std::size_t Mac2Offset(std::size_t size) { return size - kMacSize; }

// The header of a transport message.
struct TransportHeader {
  std::uint32_t receiver = 0;
  std::uint64_t counter = 0;
};
void WriteTransportHeader(std::span<std::uint8_t, kTransportHeaderSize> out,
                          const TransportHeader& header);
TransportHeader ReadTransportHeader(Bytes datagram);

std::uint32_t LoadLe32(const std::uint8_t* p);
void StoreLe32(std::uint8_t* p, std::uint32_t v);

}  // namespace orvane::wireguard
