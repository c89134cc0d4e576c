/*
 * Checks that key-bearing types leave no copy of a secret in their own storage once destroyed, and
 * that wiped text is zeroed. Also checks that keys print as lowercase hex, and that the keyless
 * statistics text omits private and preshared keys while matching the full text everywhere else.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>

#include "wireguard/config_text.h"
#include "wireguard/keypair.h"
#include "wireguard/test_devices.h"

namespace orvane::wireguard {
namespace {

using testing::Hex;

// A byte-for-byte search for the key's bytes anywhere in the storage, at any alignment.
bool holds(std::span<const std::uint8_t> storage, const Key& secret) {
  return std::search(storage.begin(), storage.end(), secret.begin(), secret.end()) != storage.end();
}

// Builds a T holding `secret` in storage of its own, destroys it, and tells
// whether the secret was there before and is gone after.
template <class T, class Make>
void expectWipedOnDestruction(const char* what, const Key& secret, Make make) {
  // Zeroed, aligned storage of exactly sizeof(T) is built into with placement new and destroyed by
  // an explicit destructor call without being freed, so the bytes can still be read afterwards.
  // Only the object's own bytes are searched.
  alignas(T) std::array<std::uint8_t, sizeof(T)> storage{};
  T* object = make(storage.data());
  ASSERT_TRUE(holds(storage, secret)) << what;
  object->~T();
  EXPECT_FALSE(holds(storage, secret)) << what << " left its key in memory";
}

TEST(KeyHygiene, KeyTypesWipeThemselvesWhenDestroyed) {
  const Key secret = GeneratePrivateKey();
  expectWipedOnDestruction<Key>("a key", secret, [&](void* at) { return new (at) Key(secret); });
  expectWipedOnDestruction<SessionKeys>("session keys", secret, [&](void* at) {
    auto* keys = new (at) SessionKeys;
    keys->receive = secret;
    return keys;
  });
  expectWipedOnDestruction<Keypair>("a keypair", secret, [&](void* at) {
    // The keys are copied into the Keypair, so the storage is expected to hold the secret even
    // though this local copy lives elsewhere.
    SessionKeys keys;
    keys.send = secret;
    return new (at) Keypair(keys, Steady::time_point{});
  });
  expectWipedOnDestruction<StaticIdentity>("a static identity", secret, [&](void* at) {
    return new (at) StaticIdentity{secret, PublicKeyOf(secret)};
  });
  expectWipedOnDestruction<InitiatorState>("a handshake's chaining key", secret, [&](void* at) {
    auto* state = new (at) InitiatorState;
    state->chainingKey = secret;
    return state;
  });
  expectWipedOnDestruction<PeerChange>("a parsed preshared key", secret, [&](void* at) {
    auto* change = new (at) PeerChange;
    change->presharedKey = secret;
    return change;
  });
}

TEST(KeyHygiene, AWipedTextLeavesZerosWhereItsKeysWere) {
  std::string text = "private_key=" + Hex(GeneratePrivateKey()) + "\n";
  // The old buffer's address and size are kept, so its bytes can be checked after Wipe empties the
  // string.
  const char* where = text.data();
  const std::size_t size = text.size();
  Wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(std::all_of(where, where + size, [](char c) { return c == 0; }));
}

TEST(KeyHygiene, KeysAreWrittenAsLowerCaseHex) {
  Key key;
  // Bytes from 7 up to 255 in steps of 8 include values whose hex digits are letters, so a case
  // mismatch would show.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 8 + 7);
  SecretText text;
  AppendKeyHex(text, key);
  EXPECT_EQ(std::string(text.begin(), text.end()), Hex(key));
}

TEST(KeyHygiene, TheStatisticsTextCarriesNoKeys) {
  testing::TestPair pair;
  const std::string psk = Hex(GeneratePrivateKey());
  ASSERT_TRUE(pair.a.device.IpcSet("public_key=" + Hex(PublicKeyOf(pair.b.key)) +
                                   "\nupdate_only=true\npreshared_key=" + psk + "\n"));
  auto withKeys = pair.a.device.IpcGet();
  auto without = pair.a.device.IpcGetWithoutKeys();
  ASSERT_TRUE(withKeys && without);
  EXPECT_NE(withKeys->find("private_key=" + Hex(pair.a.key)), std::string::npos);
  EXPECT_NE(withKeys->find("preshared_key=" + psk), std::string::npos);

  // Both the field names and the key values themselves must be absent.
  EXPECT_EQ(without->find("private_key"), std::string::npos);
  EXPECT_EQ(without->find("preshared_key"), std::string::npos);
  EXPECT_EQ(without->find(Hex(pair.a.key)), std::string::npos);
  EXPECT_EQ(without->find(psk), std::string::npos);
  // Everything else is as in the full text.
  for (const char* key : {"public_key", "endpoint", "last_handshake_time_sec", "tx_bytes",
                          "rx_bytes", "allowed_ip"}) {
    EXPECT_EQ(testing::ValueOf(*without, key), testing::ValueOf(*withKeys, key)) << key;
  }
}

}  // namespace
}  // namespace orvane::wireguard
