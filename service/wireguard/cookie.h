#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "wireguard/clock.h"
#include "wireguard/crypto.h"
#include "wireguard/messages.h"

namespace orvane::wireguard {

// A cookie or the secret behind cookies lives this long.
inline constexpr auto kCookieLifetime = std::chrono::seconds(120);

// The responder's side of the cookie mechanism: checks mac1 (proof that the
// sender knows our public key) and, under load, mac2 (proof that the sender
// can receive at its source address), and makes cookie replies for the rest.
class CookieChecker {
 public:
  void SetLocalPublicKey(const Key& publicKey);

  bool CheckMac1(Bytes message) const;
  bool CheckMac2(Bytes message, Bytes sourceAddress, Steady::time_point now) const;
  // A reply to a handshake message whose mac1 was valid; `receiver` is that
  // message's sender index.
  CookieReply MakeReply(Bytes message, std::uint32_t receiver, Bytes sourceAddress,
                        Steady::time_point now);

 private:
  WipedBytes<kMacSize> cookieFor(Bytes sourceAddress) const;

  mutable std::mutex mu_;  // guards every field below
  Key mac1Key_{};
  Key cookieKey_{};
  Key secret_{};
  std::optional<Steady::time_point> secretBorn_;
};

// The initiator's side: puts mac1 and, with a fresh cookie, mac2 on every
// handshake message to one peer, and takes the cookies that peer sends.
// Not locked: its peer's lock guards it.
class CookieJar {
 public:
  void SetRemotePublicKey(const Key& publicKey);

  void Stamp(std::span<std::uint8_t> message, Steady::time_point now);
  // False when the reply does not decrypt against the last message sent.
  bool Consume(const CookieReply& reply, Steady::time_point now);

 private:
  Key mac1Key_{};
  Key cookieKey_{};
  std::optional<Mac> lastMac1_;
  WipedBytes<kMacSize> cookie_{};
  std::optional<Steady::time_point> cookieBorn_;
};

}  // namespace orvane::wireguard
