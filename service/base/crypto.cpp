/*
 * Wraps OpenSSL's EVP interface for random bytes, SHA-256, and Ed25519 signing, verifying and
 * public-key derivation. Raw key bytes become an EVP_PKEY in a unique_ptr with a freeing deleter,
 * as does each digest context, so every return path releases them. Signing and key derivation
 * share privateFromSeed, which accepts a 32- or 64-byte key and reads only its first 32 bytes.
 */
#include "base/crypto.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace orvane::base {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The key from the seed, or null when the seed has the wrong length.
Pkey privateFromSeed(std::span<const std::uint8_t> privateKey) {
  if (privateKey.size() != kEd25519SeedSize && privateKey.size() != 2 * kEd25519SeedSize) {
    return nullptr;
  }
  // Passing kEd25519SeedSize instead of privateKey.size() is what drops the trailing public half
  // of the 64-byte form.
  return Pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), kEd25519SeedSize));
}

}  // namespace

Bytes RandomBytes(std::size_t n) {
  Bytes out(n);
  // The n > 0 test skips the library call for an empty request, which returns an empty vector.
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

Bytes Sha256(std::span<const std::uint8_t> data) {
  Bytes digest(kSha256Size);
  unsigned int size = 0;
  // SHA-256 of memory cannot fail short of the library being unusable.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
  return digest;
}

bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // Null digest arguments are how OpenSSL sets up Ed25519, which signs the whole message in one
  // pass rather than a pre-hash.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

Result<Bytes> Ed25519Sign(std::span<const std::uint8_t> privateKey,
                          std::span<const std::uint8_t> message) {
  Pkey key = privateFromSeed(privateKey);
  if (!key) return fail("ed25519: not a private key");
  MdCtx ctx(EVP_MD_CTX_new());
  Bytes signature(kEd25519SignatureSize);
  size_t size = signature.size();
  // A signature of any length other than 64 bytes is treated as a failure rather than returned
  // short.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != kEd25519SignatureSize) {
    return fail("ed25519: signing failed");
  }
  return signature;
}

Result<Bytes> Ed25519PublicKey(std::span<const std::uint8_t> seed) {
  // Only the bare seed is accepted here, so a 64-byte key that Ed25519Sign would take is refused.
  if (seed.size() != kEd25519SeedSize) return fail("ed25519: a seed has 32 bytes");
  Pkey key = privateFromSeed(seed);
  Bytes publicKey(kEd25519PublicKeySize);
  size_t size = publicKey.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &size) != 1 ||
      size != kEd25519PublicKeySize) {
    return fail("ed25519: public key not derived");
  }
  return publicKey;
}

}  // namespace orvane::base
