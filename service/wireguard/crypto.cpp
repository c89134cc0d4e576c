/*
 * Implements the device's cryptographic primitives on top of OpenSSL and libsodium: X25519 keys
 * and agreement, BLAKE2s hashing and MACs, the handshake's HMAC key chain, and ChaCha20-Poly1305
 * and XChaCha20-Poly1305 sealing. The algorithm handles and libsodium's initialisation live in one
 * lazily built static, and every function that needs them reaches it through algorithms(). A
 * library failure on fixed-size input aborts through broken(). Only outcomes that depend on what a
 * peer sent, a shared secret or a tag check, are returned to the caller. Aead binds its two
 * contexts to the cipher once, so each Seal or Open loads only a key and a counter nonce.
 */
#include "wireguard/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/crypto.h"

namespace orvane::wireguard {
namespace {

// A failure of OpenSSL on fixed-size, well-formed input means a broken
// library, not bad input; carrying on would risk leaking plaintext.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "wireguard: crypto failure in %s\n", what);
  std::abort();
}

// OpenSSL returns 1 on success and 0 or a negative value on failure, so any result that is not
// positive ends the process.
void check(int ok, const char* what) {
  if (ok <= 0) broken(what);
}

// These deleters let std::unique_ptr free each OpenSSL object on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Fetched once; OpenSSL's fetched algorithms are safe to share between threads.
struct Algorithms {
  EVP_MD* blake2s = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  EVP_MAC* blake2sMac = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  const EVP_CIPHER* chacha = EVP_chacha20_poly1305();
  // Aborts rather than leaving a half-built set, because the callers below use these handles
  // without checking them. sodium_init runs here as well, so XSeal and XOpen need only touch
  // algorithms() to have libsodium ready.
  Algorithms() {
    if (!blake2s || !blake2sMac || !hmac || !chacha) broken("algorithm fetch");
    if (sodium_init() < 0) broken("sodium_init");
  }
};

// A function-local static is built once, thread-safely, by whichever caller reaches it first.
const Algorithms& algorithms() {
  static const Algorithms a;
  return a;
}

// A null result is treated as a library failure, not as a bad key.
Pkey privateKey(const Key& key) {
  Pkey p(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
  if (!p) broken("X25519 private key");
  return p;
}

// Bytes 0 to 3 stay zero and bytes 4 to 11 hold the counter, least significant byte first. For
// example, counter 0x0102 puts 0x02 in byte 4 and 0x01 in byte 5.
std::array<std::uint8_t, 12> nonceOf(std::uint64_t counter) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

}  // namespace

// OPENSSL_cleanse writes the zeros in a way the compiler may not remove as a dead store.
void Wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

void Wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// ORs every byte together instead of stopping at the first nonzero one, so the time does not
// depend on where that byte sits. An empty span counts as zero.
bool IsZero(Bytes bytes) {
  std::uint8_t acc = 0;
  for (auto b : bytes) acc |= b;
  return acc == 0;
}

// The lengths are compared openly, and spans of different lengths are never equal. Only the
// contents go through CRYPTO_memcmp.
bool EqualConstantTime(Bytes a, Bytes b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Key GeneratePrivateKey() {
  auto random = base::RandomBytes(kKeySize);
  Key key;
  std::memcpy(key.data(), random.data(), key.size());
  // The random buffer is wiped once its bytes sit in the self-wiping Key.
  Wipe(random);
  // Clamped as RFC 7748 describes, so the stored key is the one `wg` would make.
  key[0] &= 248;
  // Clears the low three bits of the first byte, then clears the top bit of the last byte and sets
  // the bit below it. For example, a first byte of 0xFF becomes 0xF8, and a last byte of 0x80
  // becomes 0x40.
  key[31] = (key[31] & 127) | 64;
  return key;
}

Key PublicKeyOf(const Key& key) {
  Pkey p = privateKey(key);
  Key pub;
  // len starts as the buffer's size, as EVP_PKEY_get_raw_public_key expects.
  std::size_t len = pub.size();
  check(EVP_PKEY_get_raw_public_key(p.get(), pub.data(), &len), "X25519 public key");
  return pub;
}

// Failing to build OpenSSL objects aborts. A peer key that derive refuses, a short output, or an
// all-zero secret are reported back as an error instead.
base::Result<Key> SharedSecret(const Key& key, const Key& peer) {
  Pkey mine = privateKey(key);
  Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!theirs) broken("X25519 public key");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  if (!ctx) broken("X25519 context");
  check(EVP_PKEY_derive_init(ctx.get()), "X25519 derive");
  Key out;
  std::size_t len = out.size();
  // OpenSSL refuses low-order points itself; either way there is no secret.
  if (EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) <= 0 || len != out.size() || IsZero(out)) {
    return base::fail("wireguard: peer key gives no shared secret");
  }
  return out;
}

// Feeds the parts into one digest in order, so {a, bc} hashes the same as {abc}. An empty list
// hashes the empty input.
Hash Blake2s(std::initializer_list<Bytes> parts) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  check(ctx != nullptr, "BLAKE2s context");
  check(EVP_DigestInit_ex2(ctx.get(), algorithms().blake2s, nullptr), "BLAKE2s init");
  for (auto part : parts) check(EVP_DigestUpdate(ctx.get(), part.data(), part.size()), "BLAKE2s");
  Hash out;
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx.get(), out.data(), &len), "BLAKE2s final");
  return out;
}

// The size parameter asks BLAKE2s itself for kMacSize (16) bytes. BLAKE2 folds the output length
// into its parameters, so this is not the first half of a 32-byte digest.
Mac KeyedBlake2s(Bytes key, Bytes data) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(algorithms().blake2sMac));
  check(ctx != nullptr, "BLAKE2s MAC context");
  std::size_t size = kMacSize;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_end()};
  check(EVP_MAC_init(ctx.get(), key.data(), key.size(), params), "BLAKE2s MAC init");
  check(EVP_MAC_update(ctx.get(), data.data(), data.size()), "BLAKE2s MAC");
  Mac out;
  std::size_t len = 0;
  check(EVP_MAC_final(ctx.get(), out.data(), &len, out.size()), "BLAKE2s MAC final");
  return out;
}

Hash HmacBlake2s(Bytes key, Bytes data) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(algorithms().hmac));
  check(ctx != nullptr, "HMAC context");
  // The digest name sits in a writable buffer because OSSL_PARAM_construct_utf8_string takes a
  // non-const char*. The size 0 lets OpenSSL take the length from the terminating NUL.
  char digest[] = "BLAKE2S-256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  check(EVP_MAC_init(ctx.get(), key.data(), key.size(), params), "HMAC init");
  check(EVP_MAC_update(ctx.get(), data.data(), data.size()), "HMAC");
  Hash out;
  std::size_t len = 0;
  check(EVP_MAC_final(ctx.get(), out.data(), &len, out.size()), "HMAC final");
  return out;
}

// Extracts prk = HMAC(chainingKey, input) first. Each output is then HMAC(prk, previous output ||
// counter byte): output 1 is HMAC(prk, 0x01), output 2 is HMAC(prk, out1 || 0x02), and output 3 is
// HMAC(prk, out2 || 0x03). block holds 32 chained bytes plus the counter byte, hence 33. Each
// output depends only on the ones before it, so asking for one key yields the first of three.
void Kdf(Bytes chainingKey, Bytes input, std::span<Key> out) {
  Hash prk = HmacBlake2s(chainingKey, input);
  std::array<std::uint8_t, 33> block{};
  std::size_t blockLen = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    block[blockLen] = static_cast<std::uint8_t>(i + 1);
    Hash t = HmacBlake2s(prk, std::span(block.data(), blockLen + 1));
    std::memcpy(out[i].data(), t.data(), t.size());
    std::memcpy(block.data(), t.data(), t.size());
    blockLen = t.size();
    Wipe(t);
  }
  // prk and the last chained block are secrets, so they are wiped before leaving the stack.
  Wipe(prk);
  Wipe(block);
}

// Each context is bound to ChaCha20-Poly1305 here without a key or nonce. Seal and Open then pass
// a null cipher to keep it, and load only the key and nonce.
Aead::Aead() : encrypt_(EVP_CIPHER_CTX_new()), decrypt_(EVP_CIPHER_CTX_new()) {
  check(encrypt_ && decrypt_, "AEAD context");
  check(EVP_EncryptInit_ex(encrypt_.get(), algorithms().chacha, nullptr, nullptr, nullptr),
        "AEAD init");
  check(EVP_DecryptInit_ex(decrypt_.get(), algorithms().chacha, nullptr, nullptr, nullptr),
        "AEAD init");
}

// The ciphertext goes to out[0..n) and the tag right after it. The associated data must go in
// before the plaintext, and the null output pointer marks it as authenticated-only input.
void Aead::Seal(const Key& key, std::uint64_t counter, Bytes plaintext, Bytes ad,
                std::span<std::uint8_t> out) {
  auto nonce = nonceOf(counter);
  auto* ctx = encrypt_.get();
  int len = 0;
  // Each call reloads key and nonce into the same context, so one Aead object must not serve two
  // calls at once.
  check(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()), "seal key");
  if (!ad.empty()) check(EVP_EncryptUpdate(ctx, nullptr, &len, ad.data(), ad.size()), "seal ad");
  // An empty plaintext skips the update. Final and the tag read still run, so a keepalive yields a
  // tag-only message.
  if (!plaintext.empty()) {
    check(EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), plaintext.size()), "seal");
  }
  check(EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &len), "seal final");
  check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + plaintext.size()),
        "seal tag");
}

bool Aead::Open(const Key& key, std::uint64_t counter, Bytes ciphertext, Bytes ad,
                std::span<std::uint8_t> out) {
  // Input too short to hold a tag is refused before the context is touched. For example, a 22-byte
  // ciphertext gives n = 6 plaintext bytes and a tag at ciphertext[6..22).
  if (ciphertext.size() < kTagSize) return false;
  std::size_t n = ciphertext.size() - kTagSize;
  auto nonce = nonceOf(counter);
  auto* ctx = decrypt_.get();
  int len = 0;
  check(EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()), "open key");
  if (!ad.empty()) check(EVP_DecryptUpdate(ctx, nullptr, &len, ad.data(), ad.size()), "open ad");
  // Tag first: the tag buffer may be overwritten when out aliases ciphertext.
  std::array<std::uint8_t, kTagSize> tag;
  std::memcpy(tag.data(), ciphertext.data() + n, kTagSize);
  // The expected tag must be set before DecryptFinal_ex, which compares it with the computed one.
  check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()), "open tag");
  if (n > 0) check(EVP_DecryptUpdate(ctx, out.data(), &len, ciphertext.data(), n), "open");
  // Only a positive result means the tag verified. out has been written either way.
  return EVP_DecryptFinal_ex(ctx, out.data() + n, &len) > 0;
}

// algorithms() is called only for its sodium_init. libsodium writes the ciphertext followed by a
// 16-byte tag, so out needs plaintext.size() + kTagSize bytes.
void XSeal(const Key& key, std::span<const std::uint8_t, kXNonceSize> nonce, Bytes plaintext,
           Bytes ad, std::span<std::uint8_t> out) {
  algorithms();
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(),
                                             ad.data(), ad.size(), nullptr, nonce.data(),
                                             key.data());
}

// libsodium returns 0 only when the tag verifies.
bool XOpen(const Key& key, std::span<const std::uint8_t, kXNonceSize> nonce, Bytes ciphertext,
           Bytes ad, std::span<std::uint8_t> out) {
  algorithms();
  unsigned long long len = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, ciphertext.data(),
                                                    ciphertext.size(), ad.data(), ad.size(),
                                                    nonce.data(), key.data()) == 0;
}

}  // namespace orvane::wireguard
