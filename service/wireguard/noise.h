#pragma once

#include <array>
#include <cstdint>

#include "base/error.h"
#include "wireguard/clock.h"
#include "wireguard/crypto.h"
#include "wireguard/messages.h"

namespace orvane::wireguard {

// The Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s handshake, free of peers, sockets
// and time sources: the device feeds it keys and indices and keeps the state.

// TAI64N: big-endian seconds since 1970 offset by 2^62 + 10, then nanoseconds.
// Later timestamps compare greater as bytes; replayed initiations do not.
using Tai64n = std::array<std::uint8_t, 12>;
Tai64n Timestamp(Wall::time_point t);
bool After(const Tai64n& a, const Tai64n& b);

struct StaticIdentity {
  Key privateKey{};
  Key publicKey{};
  // Copies are made for a handshake and must not outlive it in memory.
  ~StaticIdentity() { Wipe(privateKey); }
};

// What a completed handshake leaves behind for transport messages.
struct SessionKeys {
  Key send{};
  Key receive{};
  bool initiator = false;
  std::uint32_t localIndex = 0;
  std::uint32_t remoteIndex = 0;
};

// The initiator's state between sending an initiation and its response.
struct InitiatorState {
  Hash hash{};
  Key chainingKey{};
  Key ephemeralPrivate{};
  std::uint32_t localIndex = 0;
  void Wipe();
};

// The responder's view of a decrypted initiation: who sent it, when, and
// the state needed to answer it.
struct ReceivedInitiation {
  Key remoteStatic{};
  Key remoteEphemeral{};
  Tai64n timestamp{};
  std::uint32_t remoteIndex = 0;
  Hash hash{};
  Key chainingKey{};
  void Wipe();
};

// Builds an initiation (without macs) and the state to finish it.
base::Result<Initiation> CreateInitiation(const StaticIdentity& local, const Key& remoteStatic,
                                          std::uint32_t localIndex, const Tai64n& now,
                                          InitiatorState& state);

// Decrypts an initiation addressed to `local`; fails on any mismatch.
base::Result<ReceivedInitiation> ConsumeInitiation(const StaticIdentity& local,
                                                   const Initiation& message);

struct ResponseAndKeys {
  Response message;
  SessionKeys keys;
};
base::Result<ResponseAndKeys> CreateResponse(const ReceivedInitiation& received,
                                             const Key& presharedKey, std::uint32_t localIndex);

// Finishes the initiator's side; the response's receiver index was matched
// to `state` by the caller.
base::Result<SessionKeys> ConsumeResponse(const StaticIdentity& local, const Key& presharedKey,
                                          const InitiatorState& state, const Response& message);

}  // namespace orvane::wireguard
