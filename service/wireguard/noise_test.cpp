/*
 * Runs the handshake functions end to end between two freshly generated identities and checks what
 * each side learns. The responder must recover the initiator's static key, timestamp and index,
 * and both sides must end with mirrored session keys. Further tests check that each of these makes
 * a step fail: mismatched preshared keys, an initiation opened by the wrong responder, or one
 * flipped ciphertext bit. A last test checks that TAI64N timestamps order strictly with time.
 */
#include "wireguard/noise.h"

#include <gtest/gtest.h>

namespace orvane::wireguard {
namespace {

// Each call draws a new private key, so the parties differ on every run; the public key is derived
// from that key so the pair always matches.
StaticIdentity identity() {
  StaticIdentity id;
  id.privateKey = GeneratePrivateKey();
  id.publicKey = PublicKeyOf(id.privateKey);
  return id;
}

// A fixed instant, so the responder's decrypted timestamp can be compared byte for byte with what
// the initiator sent.
const Tai64n kNow = Timestamp(Wall::time_point(std::chrono::seconds(1700000000)));

TEST(Noise, BothSidesDeriveMatchingSessionKeys) {
  auto initiator = identity();
  auto responder = identity();
  Key psk{};
  psk[5] = 9;
  InitiatorState state;
  auto initiation = CreateInitiation(initiator, responder.publicKey, 111, kNow, state);
  ASSERT_TRUE(initiation);

  auto received = ConsumeInitiation(responder, *initiation);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->remoteStatic, initiator.publicKey);
  EXPECT_EQ(received->timestamp, kNow);
  EXPECT_EQ(received->remoteIndex, 111u);

  auto response = CreateResponse(*received, psk, 222);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->message.receiver, 111u);
  auto keys = ConsumeResponse(initiator, psk, state, response->message);
  ASSERT_TRUE(keys);

  // Keys must cross over: what one side sends with, the other receives with, and the inequality
  // shows the two directions use different keys.
  EXPECT_EQ(keys->send, response->keys.receive);
  EXPECT_EQ(keys->receive, response->keys.send);
  EXPECT_NE(keys->send, keys->receive);
  EXPECT_TRUE(keys->initiator);
  EXPECT_FALSE(response->keys.initiator);
  EXPECT_EQ(keys->remoteIndex, 222u);
  EXPECT_EQ(response->keys.remoteIndex, 111u);
}

TEST(Noise, MismatchedPresharedKeysFailTheResponse) {
  auto initiator = identity();
  auto responder = identity();
  InitiatorState state;
  auto initiation = CreateInitiation(initiator, responder.publicKey, 1, kNow, state);
  auto received = ConsumeInitiation(responder, *initiation);
  Key psk{};
  psk[0] = 1;
  auto response = CreateResponse(*received, psk, 2);
  // The two sides mix in different preshared keys, so the initiator cannot decrypt the response.
  EXPECT_FALSE(ConsumeResponse(initiator, Key{}, state, response->message));
}

TEST(Noise, InitiationForAnotherResponderOrTamperedIsRefused) {
  auto initiator = identity();
  auto responder = identity();
  auto stranger = identity();
  InitiatorState state;
  auto initiation = CreateInitiation(initiator, responder.publicKey, 1, kNow, state);
  // Only the addressed responder's private key opens the initiation, so a third identity is
  // refused.
  EXPECT_FALSE(ConsumeInitiation(stranger, *initiation));
  auto tampered = *initiation;
  // Flipping one bit of the encrypted timestamp must break its authentication.
  tampered.encryptedTimestamp[3] ^= 0x80;
  EXPECT_FALSE(ConsumeInitiation(responder, tampered));
}

TEST(Noise, TimestampsOrderAsTime) {
  auto earlier = Timestamp(Wall::time_point(std::chrono::seconds(1000)));
  auto later =
      Timestamp(Wall::time_point(std::chrono::seconds(1000) + std::chrono::nanoseconds(1)));
  // A one-nanosecond step changes only the nanosecond field, and it must still order as later.
  EXPECT_TRUE(After(later, earlier));
  EXPECT_FALSE(After(earlier, later));
  // The comparison is strict, so a timestamp equal to the last one does not count as newer.
  EXPECT_FALSE(After(earlier, earlier));
}

}  // namespace
}  // namespace orvane::wireguard
