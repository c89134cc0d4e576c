/*
 * Runs the handshake that turns two static key pairs, a preshared key and fresh ephemeral keys
 * into SessionKeys. The initiator calls CreateInitiation, which leaves its chaining key, hash and
 * ephemeral private key in InitiatorState. The responder calls ConsumeInitiation and then
 * CreateResponse, and the initiator finishes with ConsumeResponse on the saved state. Both sides
 * must fold the same values into the chaining key and hash in the same order, or an AEAD open
 * fails. Intermediate secrets are wiped once used.
 */
#include "wireguard/noise.h"

#include <cstring>
#include <string_view>

namespace orvane::wireguard {
namespace {

constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";

Bytes text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The chaining key and hash every handshake starts from.
struct Start {
  Key chainingKey;
  Hash hash;
};

// Computed once on first use: the chaining key is the hash of kConstruction, and the starting hash
// covers that key and kIdentifier.
const Start& start() {
  static const Start s = [] {
    Start v;
    Hash ck = Blake2s({text(kConstruction)});
    std::memcpy(v.chainingKey.data(), ck.data(), ck.size());
    v.hash = Blake2s({ck, text(kIdentifier)});
    return v;
  }();
  return s;
}

void mixHash(Hash& h, Bytes data) { h = Blake2s({h, data}); }

// Replaces ck with the single output of Kdf keyed by ck.
void mixKey(Key& ck, Bytes input) {
  std::array<Key, 1> out;
  Kdf(ck, input, out);
  ck = out[0];
  Wipe(out[0]);
}

// ck, k = Kdf2(ck, input)
Key mixKeyAndGetKey(Key& ck, Bytes input) {
  std::array<Key, 2> out;
  Kdf(ck, input, out);
  ck = out[0];
  Key k = out[1];
  Wipe(out[0]);
  Wipe(out[1]);
  return k;
}

// If SharedSecret fails, nothing is mixed and its error is passed on.
base::Status mixDh(Key& ck, const Key& priv, const Key& pub) {
  auto secret = SharedSecret(priv, pub);
  if (!secret) return std::unexpected(secret.error());
  mixKey(ck, *secret);
  Wipe(*secret);
  return {};
}

base::Result<Key> mixDhAndGetKey(Key& ck, const Key& priv, const Key& pub) {
  auto secret = SharedSecret(priv, pub);
  if (!secret) return std::unexpected(secret.error());
  Key k = mixKeyAndGetKey(ck, *secret);
  Wipe(*secret);
  return k;
}

// ck, tau, k = Kdf3(ck, psk); the hash takes tau.
Key mixPresharedKey(Key& ck, Hash& h, const Key& psk) {
  // The second output goes into the hash rather than back to the caller, and the third is the key
  // that seals or opens the empty payload.
  std::array<Key, 3> out;
  Kdf(ck, psk, out);
  ck = out[0];
  mixHash(h, out[1]);
  Key k = out[2];
  for (auto& o : out) Wipe(o);
  return k;
}

SessionKeys split(const Key& ck, bool initiator, std::uint32_t localIndex,
                  std::uint32_t remoteIndex) {
  std::array<Key, 2> out;
  // Kdf runs over an empty input. The initiator sends with the first output and receives with the
  // second, and the responder does the reverse, so each side's send key is the other's receive
  // key.
  Kdf(ck, {}, out);
  SessionKeys keys;
  keys.send = initiator ? out[0] : out[1];
  keys.receive = initiator ? out[1] : out[0];
  keys.initiator = initiator;
  keys.localIndex = localIndex;
  keys.remoteIndex = remoteIndex;
  Wipe(out[0]);
  Wipe(out[1]);
  return keys;
}

base::Error refused(const char* why) { return base::Error(std::string("wireguard: ") + why); }

}  // namespace

Tai64n Timestamp(Wall::time_point t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  // The seconds, offset by 2^62 plus 10, go big-endian into 8 bytes and the nanoseconds big-endian
  // into 4, so comparing bytes in After compares times.
  std::uint64_t s = (std::uint64_t(1) << 62) + 10 + static_cast<std::uint64_t>(secs.count());
  Tai64n out;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(s >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(nanos >> (24 - 8 * i));
  return out;
}

bool After(const Tai64n& a, const Tai64n& b) {
  // A byte-wise comparison orders Timestamp outputs by time; true only when a is strictly later.
  return std::memcmp(a.data(), b.data(), a.size()) > 0;
}

void InitiatorState::Wipe() {
  wireguard::Wipe(hash);
  wireguard::Wipe(chainingKey);
  wireguard::Wipe(ephemeralPrivate);
}

void ReceivedInitiation::Wipe() {
  wireguard::Wipe(hash);
  wireguard::Wipe(chainingKey);
}

base::Result<Initiation> CreateInitiation(const StaticIdentity& local, const Key& remoteStatic,
                                          std::uint32_t localIndex, const Tai64n& now,
                                          InitiatorState& state) {
  Aead aead;
  Initiation m;
  m.sender = localIndex;
  state.localIndex = localIndex;
  state.chainingKey = start().chainingKey;
  state.hash = start().hash;
  // The hash first absorbs the responder's static public key. ConsumeInitiation mixes its own
  // public key at this step, so the two sides match only if remoteStatic was right.
  mixHash(state.hash, remoteStatic);

  state.ephemeralPrivate = GeneratePrivateKey();
  m.ephemeral = PublicKeyOf(state.ephemeralPrivate);
  mixKey(state.chainingKey, m.ephemeral);
  mixHash(state.hash, m.ephemeral);

  auto k = mixDhAndGetKey(state.chainingKey, state.ephemeralPrivate, remoteStatic);
  if (!k) return std::unexpected(k.error());
  // Each derived key seals exactly one message, with nonce 0. The running hash is the associated
  // data, which binds the ciphertext to everything mixed before it.
  aead.Seal(*k, 0, local.publicKey, state.hash, m.encryptedStatic);
  mixHash(state.hash, m.encryptedStatic);

  // This key comes from the DH of both static keys, so the timestamp opens only for the holder of
  // the remote private key.
  k = mixDhAndGetKey(state.chainingKey, local.privateKey, remoteStatic);
  if (!k) return std::unexpected(k.error());
  aead.Seal(*k, 0, now, state.hash, m.encryptedTimestamp);
  mixHash(state.hash, m.encryptedTimestamp);
  Wipe(*k);
  return m;
}

base::Result<ReceivedInitiation> ConsumeInitiation(const StaticIdentity& local,
                                                   const Initiation& m) {
  Aead aead;
  ReceivedInitiation r;
  r.remoteIndex = m.sender;
  r.remoteEphemeral = m.ephemeral;
  r.chainingKey = start().chainingKey;
  r.hash = start().hash;
  mixHash(r.hash, local.publicKey);
  mixKey(r.chainingKey, m.ephemeral);
  mixHash(r.hash, m.ephemeral);

  auto k = mixDhAndGetKey(r.chainingKey, local.privateKey, m.ephemeral);
  if (!k) return std::unexpected(k.error());
  // The recovered initiator static key feeds the next DH and is returned in r.remoteStatic.
  if (!aead.Open(*k, 0, m.encryptedStatic, r.hash, r.remoteStatic)) {
    return std::unexpected(refused("initiation's static key does not decrypt"));
  }
  mixHash(r.hash, m.encryptedStatic);

  k = mixDhAndGetKey(r.chainingKey, local.privateKey, r.remoteStatic);
  if (!k) return std::unexpected(k.error());
  // No ordering check happens here; r.timestamp is returned for the caller to compare with After.
  if (!aead.Open(*k, 0, m.encryptedTimestamp, r.hash, r.timestamp)) {
    return std::unexpected(refused("initiation's timestamp does not decrypt"));
  }
  mixHash(r.hash, m.encryptedTimestamp);
  Wipe(*k);
  return r;
}

base::Result<ResponseAndKeys> CreateResponse(const ReceivedInitiation& received,
                                             const Key& presharedKey, std::uint32_t localIndex) {
  Aead aead;
  // Works on copies, so received stays unchanged if building the response fails.
  Key ck = received.chainingKey;
  Hash h = received.hash;
  ResponseAndKeys out;
  out.message.sender = localIndex;
  out.message.receiver = received.remoteIndex;

  Key ephemeral = GeneratePrivateKey();
  out.message.ephemeral = PublicKeyOf(ephemeral);
  mixKey(ck, out.message.ephemeral);
  mixHash(h, out.message.ephemeral);
  // Mixes the responder ephemeral with the initiator's ephemeral, then with the initiator's static
  // key; ConsumeResponse mixes the same two secrets from its side, in that order.
  auto dh = mixDh(ck, ephemeral, received.remoteEphemeral);
  if (dh) dh = mixDh(ck, ephemeral, received.remoteStatic);
  // Wiped before the error check, so no return path leaves the private key in memory.
  Wipe(ephemeral);
  if (!dh) return std::unexpected(dh.error());

  Key k = mixPresharedKey(ck, h, presharedKey);
  // Seals an empty plaintext, so encryptedNothing is only the tag, which authenticates the
  // preshared key and the whole transcript.
  aead.Seal(k, 0, {}, h, out.message.encryptedNothing);
  Wipe(k);
  out.keys = split(ck, false, localIndex, received.remoteIndex);
  Wipe(ck);
  return out;
}

base::Result<SessionKeys> ConsumeResponse(const StaticIdentity& local, const Key& presharedKey,
                                          const InitiatorState& state, const Response& m) {
  Aead aead;
  Key ck = state.chainingKey;
  Hash h = state.hash;
  mixKey(ck, m.ephemeral);
  mixHash(h, m.ephemeral);
  auto dh = mixDh(ck, state.ephemeralPrivate, m.ephemeral);
  if (dh) dh = mixDh(ck, local.privateKey, m.ephemeral);
  if (!dh) return std::unexpected(dh.error());
  Key k = mixPresharedKey(ck, h, presharedKey);
  // With a zero-length output, opening only checks the tag.
  std::array<std::uint8_t, 0> nothing;
  bool ok = aead.Open(k, 0, m.encryptedNothing, h, nothing);
  Wipe(k);
  // On a bad tag, ck is wiped and no keys are made.
  if (!ok) {
    Wipe(ck);
    return std::unexpected(refused("response does not authenticate"));
  }
  SessionKeys keys = split(ck, true, state.localIndex, m.sender);
  Wipe(ck);
  return keys;
}

}  // namespace orvane::wireguard
