/*
 * Checks the crypto primitives against published vectors where they exist (X25519 and BLAKE2s) and
 * by properties elsewhere. Keyed outputs must change with the key, and KDF outputs must chain.
 * Both AEADs must round-trip and must reject a changed counter, nonce, associated data or
 * ciphertext. Every test builds its own keys, so none depends on another.
 */
#include "wireguard/crypto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/encoding.h"

namespace orvane::wireguard {
namespace {

// Copies exactly kKeySize bytes from the decoded hex, so callers pass 64 hex digits.
Key key(std::string_view hex) {
  auto bytes = *base::HexDecode(hex);
  Key k;
  std::memcpy(k.data(), bytes.data(), k.size());
  return k;
}

// RFC 7748 §6.1.
TEST(Crypto, X25519MatchesTheRfcVectors) {
  Key alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Key bob = key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(base::HexEncode(PublicKeyOf(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(base::HexEncode(PublicKeyOf(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Alice's private key with Bob's public key must give the vector's shared secret.
  auto shared = SharedSecret(alice, PublicKeyOf(bob));
  ASSERT_TRUE(shared);
  EXPECT_EQ(base::HexEncode(*shared),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(Crypto, LowOrderPeerKeyGivesNoSecret) {
  Key zero{};
  // A fresh private key with an all-zero peer key must make SharedSecret fail, whichever of its
  // checks refuses it.
  EXPECT_FALSE(SharedSecret(GeneratePrivateKey(), zero));
}

TEST(Crypto, GeneratedKeysAreClamped) {
  Key k = GeneratePrivateKey();
  // These checks match GeneratePrivateKey's clamping. The first byte is a multiple of 8, and the
  // last byte's top two bits are 01.
  EXPECT_EQ(k[0] & 7, 0);
  EXPECT_EQ(k[31] & 0xc0, 0x40);
}

// RFC 7693 Appendix B / the BLAKE2 reference vectors.
TEST(Crypto, Blake2sVectors) {
  EXPECT_EQ(base::HexEncode(Blake2s({})),
            "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  // Splitting abc into {a} and {b, c} shows that the parts are hashed as one concatenated input.
  EXPECT_EQ(base::HexEncode(Blake2s({Bytes(abc, 1), Bytes(abc + 1, 2)})),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

TEST(Crypto, KeyedBlake2sAndHmacDependOnTheKey) {
  const std::uint8_t data[] = {1, 2, 3};
  Key k1{}, k2{};
  k2[0] = 1;
  EXPECT_NE(KeyedBlake2s(k1, data), KeyedBlake2s(k2, data));
  EXPECT_NE(HmacBlake2s(k1, data), HmacBlake2s(k2, data));
  // The same key and data must give the same MAC, so the inequalities above come from the key
  // alone.
  EXPECT_EQ(KeyedBlake2s(k1, data), KeyedBlake2s(k1, data));
}

TEST(Crypto, KdfOutputsChainAndDiffer) {
  Key ck{};
  const std::uint8_t input[] = {9};
  std::array<Key, 3> three;
  std::array<Key, 1> one;
  // Three outputs and one output are derived from the same chaining key and input, to compare
  // prefixes.
  Kdf(ck, input, three);
  Kdf(ck, input, one);
  EXPECT_EQ(one[0], three[0]);  // a shorter derivation is a prefix of a longer one
  EXPECT_NE(three[0], three[1]);
  EXPECT_NE(three[1], three[2]);
}

TEST(Crypto, AeadRoundTripsAndRejectsTampering) {
  Aead aead;
  Key k = GeneratePrivateKey();
  std::vector<std::uint8_t> plain = {'s', 'e', 'c', 'r', 'e', 't'};
  const std::uint8_t ad[] = {7, 7};
  // Sealed output holds the six plaintext bytes plus the 16-byte tag.
  std::vector<std::uint8_t> sealed(plain.size() + kTagSize);
  aead.Seal(k, 42, plain, ad, sealed);
  std::vector<std::uint8_t> opened(plain.size());
  ASSERT_TRUE(aead.Open(k, 42, sealed, ad, opened));
  EXPECT_EQ(opened, plain);
  EXPECT_FALSE(aead.Open(k, 43, sealed, ad, opened));  // wrong counter
  // An empty associated-data span is authenticated differently from {7, 7}, so the tag fails.
  EXPECT_FALSE(aead.Open(k, 42, sealed, {}, opened));  // wrong associated data
  // Flipping one ciphertext bit must make the tag check fail.
  sealed[0] ^= 1;
  EXPECT_FALSE(aead.Open(k, 42, sealed, ad, opened));
}

TEST(Crypto, XAeadRoundTripsAndRejectsTampering) {
  Key k = GeneratePrivateKey();
  std::array<std::uint8_t, kXNonceSize> nonce{};
  nonce[3] = 5;
  const std::uint8_t cookie[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::uint8_t ad[16] = {};
  // 32 bytes hold the 16-byte cookie and the 16-byte tag.
  std::array<std::uint8_t, 32> sealed;
  XSeal(k, nonce, cookie, ad, sealed);
  std::array<std::uint8_t, 16> opened;
  ASSERT_TRUE(XOpen(k, nonce, sealed, ad, opened));
  EXPECT_EQ(0, std::memcmp(opened.data(), cookie, 16));
  // Any change to the 24-byte nonce must make opening fail.
  nonce[0] = 1;
  EXPECT_FALSE(XOpen(k, nonce, sealed, ad, opened));
}

}  // namespace
}  // namespace orvane::wireguard
