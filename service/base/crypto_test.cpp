/*
 * Checks the hashing and Ed25519 wrappers against fixed published vectors, then shows that any
 * changed bit, message or length is refused.
 */
#include "base/crypto.h"

#include <string_view>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

// Dereferences without checking, so it only suits the well-formed hex constants of these tests.
Bytes hex(std::string_view text) { return *HexDecode(text); }
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// RFC 8032, section 7.1, test 1.
const Bytes kSeed = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const Bytes kPublic = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const Bytes kEmptySignature = hex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b");

TEST(Crypto, Sha256MatchesTheStandardVector) {
  EXPECT_EQ(HexEncode(Sha256(bytesOf("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Ed25519MatchesTheRfcVector) {
  EXPECT_EQ(*Ed25519PublicKey(kSeed), kPublic);
  // The empty span signs an empty message; Ed25519 is deterministic, so the signature must equal
  // the vector byte for byte.
  EXPECT_EQ(*Ed25519Sign(kSeed, {}), kEmptySignature);
  EXPECT_TRUE(Ed25519Verify(kPublic, {}, kEmptySignature));
}

TEST(Crypto, SigningWithTheLongFormUsesTheSeed) {
  Bytes longForm = kSeed;
  longForm.insert(longForm.end(), kPublic.begin(), kPublic.end());
  auto message = bytesOf("catalog");
  auto signature = Ed25519Sign(longForm, message);
  ASSERT_TRUE(signature);
  // Since only the seed is used, the 64-byte form and the bare seed yield the same signature.
  EXPECT_EQ(*signature, *Ed25519Sign(kSeed, message));
  EXPECT_TRUE(Ed25519Verify(kPublic, message, *signature));
}

TEST(Crypto, Ed25519RefusesWhatDoesNotMatch) {
  auto message = bytesOf("catalog");
  Bytes signature = *Ed25519Sign(kSeed, message);

  Bytes flipped = signature;
  // Flipping the low bit of byte 10 is enough to make the signature fail.
  flipped[10] ^= 0x01;
  EXPECT_FALSE(Ed25519Verify(kPublic, message, flipped));
  EXPECT_FALSE(Ed25519Verify(kPublic, bytesOf("catalog!"), signature));
  EXPECT_FALSE(Ed25519Verify(std::span(kPublic).first(31), message, signature));
  EXPECT_FALSE(Ed25519Verify(kPublic, message, std::span(signature).first(63)));
  EXPECT_FALSE(Ed25519Sign(std::span(kSeed).first(31), message));
  // Signing accepts 64 bytes, but public-key derivation takes only a 32-byte seed.
  EXPECT_FALSE(Ed25519PublicKey(Bytes(64)));
}

}  // namespace
}  // namespace orvane::base
