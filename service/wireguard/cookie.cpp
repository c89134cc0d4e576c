/*
 * Computes and checks the two MACs on handshake messages, and the encrypted cookie replies that
 * tie mac2 to a source address. Both sides derive a mac1 key and a cookie key by hashing a label
 * with a public key: the checker uses our own key, the jar the peer's. The checker keeps a random
 * secret, renewed by the first reply after kCookieLifetime, and derives each address's cookie from
 * it. The jar remembers the mac1 it last sent, because a reply only opens against the mac1 it
 * answers, and keeps the decrypted cookie for later stamps.
 */
#include "wireguard/cookie.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/crypto.h"

namespace orvane::wireguard {
namespace {

Key labelledKey(std::string_view label, const Key& publicKey) {
  // Only the first k.size() bytes of the hash become the key.
  Hash h =
      Blake2s({{reinterpret_cast<const std::uint8_t*>(label.data()), label.size()}, publicKey});
  Key k;
  std::memcpy(k.data(), h.data(), k.size());
  return k;
}

// A sender's cookie is a few seconds younger than ours, so it stops using it
// a little before we stop accepting it.
constexpr auto kCookieLatency = std::chrono::seconds(5);

Mac macOver(Bytes key, Bytes message, std::size_t end) {
  // The MAC covers only the bytes before end; Stamp writes mac1 into the message before computing
  // mac2 over the bytes up to mac2's offset.
  return KeyedBlake2s(key, message.first(end));
}

}  // namespace

void CookieChecker::SetLocalPublicKey(const Key& publicKey) {
  std::lock_guard lock(mu_);
  mac1Key_ = labelledKey("mac1----", publicKey);
  cookieKey_ = labelledKey("cookie--", publicKey);
}

bool CookieChecker::CheckMac1(Bytes message) const {
  std::lock_guard lock(mu_);
  std::size_t at = Mac1Offset(message.size());
  Mac want = macOver(mac1Key_, message, at);
  // The comparison runs in constant time.
  return EqualConstantTime(want, message.subspan(at, kMacSize));
}

WipedBytes<kMacSize> CookieChecker::cookieFor(Bytes sourceAddress) const {
  WipedBytes<kMacSize> cookie;
  // A cookie is the keyed MAC of the source address under secret_; the intermediate MAC is wiped
  // once copied.
  Mac mac = KeyedBlake2s(secret_, sourceAddress);
  std::copy(mac.begin(), mac.end(), cookie.begin());
  Wipe(mac);
  return cookie;
}

bool CookieChecker::CheckMac2(Bytes message, Bytes sourceAddress, Steady::time_point now) const {
  std::lock_guard lock(mu_);
  // With no secret yet, or one at least 120 s old, no cookie we handed out can match, so mac2
  // fails: a secret born at t is refused at t + 120 s.
  if (!secretBorn_ || now - *secretBorn_ >= kCookieLifetime) return false;
  auto cookie = cookieFor(sourceAddress);
  std::size_t at = Mac2Offset(message.size());
  Mac want = macOver(cookie, message, at);
  return EqualConstantTime(want, message.subspan(at, kMacSize));
}

CookieReply CookieChecker::MakeReply(Bytes message, std::uint32_t receiver, Bytes sourceAddress,
                                     Steady::time_point now) {
  std::lock_guard lock(mu_);
  // The secret is renewed only here, under the same lock as the checks, so the const checks never
  // see it change partway.
  if (!secretBorn_ || now - *secretBorn_ >= kCookieLifetime) {
    auto fresh = base::RandomBytes(secret_.size());
    std::memcpy(secret_.data(), fresh.data(), secret_.size());
    Wipe(fresh);
    secretBorn_ = now;
  }
  CookieReply reply;
  reply.receiver = receiver;
  auto nonce = base::RandomBytes(reply.nonce.size());
  std::memcpy(reply.nonce.data(), nonce.data(), nonce.size());
  auto cookie = cookieFor(sourceAddress);
  // The cookie is sealed under cookieKey_ with a fresh random nonce and bound to the mac1 of the
  // message being answered.
  XSeal(cookieKey_, reply.nonce, cookie, message.subspan(Mac1Offset(message.size()), kMacSize),
        reply.encryptedCookie);
  return reply;
}

void CookieJar::SetRemotePublicKey(const Key& publicKey) {
  mac1Key_ = labelledKey("mac1----", publicKey);
  cookieKey_ = labelledKey("cookie--", publicKey);
  // A new peer key drops the remembered mac1 and cookie, since both were made with the old keys.
  lastMac1_.reset();
  cookieBorn_.reset();
}

void CookieJar::Stamp(std::span<std::uint8_t> message, Steady::time_point now) {
  std::size_t mac1At = Mac1Offset(message.size());
  Mac mac1 = macOver(mac1Key_, message, mac1At);
  std::memcpy(message.data() + mac1At, mac1.data(), mac1.size());
  // The mac1 is remembered so Consume can open a reply to this message.
  lastMac1_ = mac1;
  std::size_t mac2At = Mac2Offset(message.size());
  Mac mac2{};
  // A cookie is used only while younger than 115 s (120 − 5); otherwise mac2 stays all zeros.
  if (cookieBorn_ && now - *cookieBorn_ < kCookieLifetime - kCookieLatency) {
    mac2 = macOver(cookie_, message, mac2At);
  }
  std::memcpy(message.data() + mac2At, mac2.data(), mac2.size());
}

bool CookieJar::Consume(const CookieReply& reply, Steady::time_point now) {
  if (!lastMac1_) return false;
  WipedBytes<kMacSize> cookie;
  // A reply that fails to open leaves cookie_ and lastMac1_ unchanged, so a later matching reply
  // can still be taken.
  if (!XOpen(cookieKey_, reply.nonce, reply.encryptedCookie, *lastMac1_, cookie)) return false;
  cookie_ = cookie;
  cookieBorn_ = now;
  // One reply per message sent: a replayed reply finds nothing to match.
  lastMac1_.reset();
  return true;
}

}  // namespace orvane::wireguard
