#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "wireguard/clock.h"

namespace orvane::wireguard {

using namespace std::chrono_literals;

// The protocol's time and message limits.
inline constexpr Steady::duration kRekeyAfterTime = 120s;
inline constexpr Steady::duration kRejectAfterTime = 180s;
inline constexpr Steady::duration kRekeyAttemptTime = 90s;
inline constexpr Steady::duration kRekeyTimeout = 5s;
inline constexpr Steady::duration kKeepaliveTimeout = 10s;
inline constexpr Steady::duration kMaxJitter = 333ms;
inline constexpr std::uint64_t kRekeyAfterMessages = std::uint64_t(1) << 60;
inline constexpr std::uint64_t kRejectAfterMessages =
    std::numeric_limits<std::uint64_t>::max() - (std::uint64_t(1) << 13);
inline constexpr int kMaxHandshakeAttempts = kRekeyAttemptTime / kRekeyTimeout;

// Whether sending on a session of this age and counter should start a new
// handshake, or may not send at all.
bool RekeyOnSend(bool initiator, Steady::duration age, std::uint64_t counter);
bool UsableForSending(Steady::duration age, std::uint64_t counter);
// Whether receiving on a session of this age should start a new handshake
// (the initiator renews before the responder's keys run out), or may not
// receive at all.
bool RekeyOnReceive(bool initiator, Steady::duration age);
bool UsableForReceiving(Steady::duration age);

// What the peer's timers ask for when they expire.
struct TimerActions {
  bool retransmitInitiation = false;  // no response yet: send a new initiation
  bool giveUp = false;                // no response after every attempt: drop queued packets
  bool sendKeepalive = false;         // data came in and we have said nothing back
  bool newHandshake = false;          // we sent data and heard nothing back
  bool zeroKeys = false;              // no new session for a long time: forget the keys
  bool persistentKeepalive = false;   // the configured keepalive interval passed
};

// The five timers of one peer as deadlines, with no thread of their own: the
// device reports events and calls Expire with the time. Not locked: the
// peer's lock guards it.
class PeerTimers {
 public:
  using Jitter = std::function<Steady::duration()>;
  explicit PeerTimers(Jitter jitter) : jitter_(std::move(jitter)) {}

  void SetPersistentKeepalive(Steady::duration interval) { persistentInterval_ = interval; }

  void HandshakeInitiated(Steady::time_point now);
  // The retry Expire asked for could not go out (no endpoint): the round of
  // attempts ends here, and the next handshake gets its full count.
  void RetryNotSent();
  void HandshakeComplete();
  void SessionDerived(Steady::time_point now);
  void DataSent(Steady::time_point now);
  void DataReceived(Steady::time_point now);
  void AnyAuthenticatedSent(Steady::time_point now);
  void AnyAuthenticatedReceived(Steady::time_point now);
  // Disarms everything (peer removed, device down).
  void Stop();

  // Disarms the timers that are due at `now` and says what they ask for.
  TimerActions Expire(Steady::time_point now);
  int Attempts() const { return attempts_; }

 private:
  void armPersistent(Steady::time_point now);

  Jitter jitter_;
  Steady::duration persistentInterval_{0};
  int attempts_ = 0;
  bool anotherKeepalive_ = false;
  std::optional<Steady::time_point> retransmit_;
  std::optional<Steady::time_point> keepalive_;
  std::optional<Steady::time_point> newHandshake_;
  std::optional<Steady::time_point> zeroKeys_;
  std::optional<Steady::time_point> persistent_;
};

}  // namespace orvane::wireguard

namespace orvane::wireguard {

// A random delay of up to kMaxJitter, so that peers that lost each other at
// the same moment do not retry in lockstep.
Steady::duration RandomJitter();

}  // namespace orvane::wireguard
