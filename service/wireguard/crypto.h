#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace orvane::wireguard {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kMacSize = 16;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kXNonceSize = 24;

using Hash = std::array<std::uint8_t, 32>;
using Mac = std::array<std::uint8_t, kMacSize>;
using Bytes = std::span<const std::uint8_t>;

// Overwrites secret material so it does not linger in freed memory.
void Wipe(std::span<std::uint8_t> bytes);
// Overwrites a text's bytes (a configuration text with keys) and empties it.
void Wipe(std::string& text);

// Bytes that are, or may be, secret: they wipe themselves when they go, so
// no copy (a temporary, a local on an early return, a removed peer's key)
// lingers in freed memory.
template <std::size_t N>
struct WipedBytes : std::array<std::uint8_t, N> {
  ~WipedBytes() { Wipe(*this); }
};

// Every key, public ones included: one type is simpler than telling them apart.
using Key = WipedBytes<kKeySize>;

// Hands memory back only after wiping it, so a text that grows (and moves)
// leaves no copy of its keys behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    Wipe(std::span(reinterpret_cast<std::uint8_t*>(p), n * sizeof(T)));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

// A text that may carry keys, wiped wherever its memory goes.
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
bool IsZero(Bytes bytes);
// Compares in time that does not depend on where the inputs differ.
bool EqualConstantTime(Bytes a, Bytes b);

// X25519 (RFC 7748).
Key GeneratePrivateKey();
Key PublicKeyOf(const Key& privateKey);
// Fails when the peer's key yields the all-zero shared secret.
base::Result<Key> SharedSecret(const Key& privateKey, const Key& publicKey);

// BLAKE2s-256 over the concatenation of the parts.
Hash Blake2s(std::initializer_list<Bytes> parts);
// Keyed BLAKE2s with a 16-byte output (the MAC of mac1, mac2 and cookies).
Mac KeyedBlake2s(Bytes key, Bytes data);
// HMAC with BLAKE2s-256.
Hash HmacBlake2s(Bytes key, Bytes data);

// The HKDF-style chain of the Noise handshake: out.size() keys (1 to 3)
// derived from the chaining key and the input.
void Kdf(Bytes chainingKey, Bytes input, std::span<Key> out);

// ChaCha20-Poly1305 (RFC 8439) with WireGuard's 96-bit nonce: four zero bytes
// and the little-endian counter. One object per thread: it keeps its OpenSSL
// context so the per-packet cost is a nonce and key load, not an allocation.
class Aead {
 public:
  Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // Writes plaintext.size() + kTagSize bytes to out.
  void Seal(const Key& key, std::uint64_t counter, Bytes plaintext, Bytes ad,
            std::span<std::uint8_t> out);
  // Writes ciphertext.size() - kTagSize bytes to out; false when the tag
  // does not verify (out is then garbage).
  bool Open(const Key& key, std::uint64_t counter, Bytes ciphertext, Bytes ad,
            std::span<std::uint8_t> out);

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> encrypt_;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> decrypt_;
};

// XChaCha20-Poly1305 for cookie replies (libsodium; OpenSSL has no XChaCha).
void XSeal(const Key& key, std::span<const std::uint8_t, kXNonceSize> nonce, Bytes plaintext,
           Bytes ad, std::span<std::uint8_t> out);
bool XOpen(const Key& key, std::span<const std::uint8_t, kXNonceSize> nonce, Bytes ciphertext,
           Bytes ad, std::span<std::uint8_t> out);

}  // namespace orvane::wireguard
