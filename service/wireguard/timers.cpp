/*
 * Keeps each peer timer as an optional deadline: event methods arm or clear them, and Expire
 * reports and disarms those that have passed, counting handshake retries up to
 * kMaxHandshakeAttempts. The free functions decide rekeying and usability from a session's age and
 * message counter alone.
 */
#include "wireguard/timers.h"

#include <random>

namespace orvane::wireguard {
namespace {

// Resetting a due deadline means each arming is reported by one Expire only.
bool due(std::optional<Steady::time_point>& deadline, Steady::time_point now) {
  if (!deadline || *deadline > now) return false;
  deadline.reset();
  return true;
}

}  // namespace

Steady::duration RandomJitter() {
  thread_local std::minstd_rand generator(std::random_device{}());
  std::uniform_int_distribution<Steady::rep> pick(0, Steady::duration(kMaxJitter).count());
  return Steady::duration(pick(generator));
}

bool RekeyOnSend(bool initiator, Steady::duration age, std::uint64_t counter) {
  return counter >= kRekeyAfterMessages || (initiator && age >= kRekeyAfterTime);
}

bool UsableForSending(Steady::duration age, std::uint64_t counter) {
  return age < kRejectAfterTime && counter < kRejectAfterMessages;
}

bool RekeyOnReceive(bool initiator, Steady::duration age) {
  // With 180s, 10s and 5s the threshold is 165s, 15s before the keys stop being usable.
  return initiator && age >= kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout;
}

bool UsableForReceiving(Steady::duration age) { return age < kRejectAfterTime; }

void PeerTimers::HandshakeInitiated(Steady::time_point now) {
  retransmit_ = now + kRekeyTimeout + jitter_();
}

void PeerTimers::RetryNotSent() { attempts_ = 0; }

void PeerTimers::HandshakeComplete() {
  retransmit_.reset();
  attempts_ = 0;
}

void PeerTimers::SessionDerived(Steady::time_point now) { zeroKeys_ = now + 3 * kRejectAfterTime; }

void PeerTimers::DataSent(Steady::time_point now) {
  // Not moved by later sends: only AnyAuthenticatedReceived clears it, or Expire when due.
  if (!newHandshake_) newHandshake_ = now + kKeepaliveTimeout + kRekeyTimeout + jitter_();
}

void PeerTimers::DataReceived(Steady::time_point now) {
  // Data arriving while a keepalive is pending does not move it; the flag makes Expire arm one
  // more keepalive.
  if (!keepalive_) {
    keepalive_ = now + kKeepaliveTimeout;
  } else {
    anotherKeepalive_ = true;
  }
}

void PeerTimers::AnyAuthenticatedSent(Steady::time_point now) {
  keepalive_.reset();
  armPersistent(now);
}

void PeerTimers::AnyAuthenticatedReceived(Steady::time_point now) {
  newHandshake_.reset();
  armPersistent(now);
}

void PeerTimers::armPersistent(Steady::time_point now) {
  if (persistentInterval_ > Steady::duration::zero()) {
    persistent_ = now + persistentInterval_;
  } else {
    persistent_.reset();
  }
}

void PeerTimers::Stop() {
  retransmit_.reset();
  keepalive_.reset();
  newHandshake_.reset();
  zeroKeys_.reset();
  persistent_.reset();
  attempts_ = 0;
  anotherKeepalive_ = false;
}

TimerActions PeerTimers::Expire(Steady::time_point now) {
  TimerActions a;
  if (due(retransmit_, now)) {
    // attempts_ counts retries already asked for: at 90s / 5s that is 18, after which the next due
    // deadline gives up.
    if (attempts_ >= kMaxHandshakeAttempts) {
      a.giveUp = true;
      attempts_ = 0;
      keepalive_.reset();
      // Keeps an earlier zeroing deadline set by SessionDerived instead of pushing it out.
      if (!zeroKeys_) zeroKeys_ = now + 3 * kRejectAfterTime;
    } else {
      ++attempts_;
      a.retransmitInitiation = true;
    }
  }
  if (due(keepalive_, now)) {
    a.sendKeepalive = true;
    if (anotherKeepalive_) {
      anotherKeepalive_ = false;
      keepalive_ = now + kKeepaliveTimeout;
    }
  }
  a.newHandshake = due(newHandshake_, now);
  a.zeroKeys = due(zeroKeys_, now);
  a.persistentKeepalive = due(persistent_, now);
  return a;
}

}  // namespace orvane::wireguard
