// Datagrams from the network: whatever arrives must be classified, decoded
// or refused without reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "wireguard/cookie.h"
#include "wireguard/ip.h"
#include "wireguard/messages.h"
#include "wireguard/transport.h"

using namespace orvane::wireguard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  static CookieChecker checker;
  static const bool keyed = (checker.SetLocalPublicKey(Key{}), true);
  (void)keyed;
  if (auto type = Classify(bytes)) {
    switch (*type) {
      case MessageType::kInitiation:
        (void)DecodeInitiation(bytes);
        (void)checker.CheckMac1(bytes);
        break;
      case MessageType::kResponse:
        (void)DecodeResponse(bytes);
        (void)checker.CheckMac1(bytes);
        break;
      case MessageType::kCookieReply:
        (void)DecodeCookieReply(bytes);
        break;
      case MessageType::kTransport:
        (void)ReadTransportHeader(bytes);
        break;
    }
  }
  // Decrypted payloads are parsed as IP packets.
  (void)InnerPacketSize(bytes);
  (void)PacketAddress(bytes, true);
  (void)PacketAddress(bytes, false);
  return 0;
}
