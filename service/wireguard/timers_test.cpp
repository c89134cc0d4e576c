/*
 * Drives PeerTimers with zero jitter from a fixed start, so each deadline falls exactly on the
 * protocol constants, and checks several of them 1ms before and at their deadline; the free rekey
 * and usability rules are tested at their boundaries and RandomJitter against its bound.
 */
#include "wireguard/timers.h"

#include <gtest/gtest.h>

namespace orvane::wireguard {
namespace {

const Steady::time_point t0 = Steady::time_point(std::chrono::hours(1));

PeerTimers noJitter() {
  return PeerTimers([] { return Steady::duration::zero(); });
}

// Starts a handshake at `now` and answers every retry the timers ask for
// until they give up; the retries, with `now` moved to the give-up.
int retriesUntilGivingUp(PeerTimers& timers, Steady::time_point& now) {
  timers.HandshakeInitiated(now);
  int retries = 0;
  // Each pass checks that nothing fires 1ms early, steps to the deadline and rearms as the device
  // would after a retry; the cap of 100 ends the loop if giving up never comes.
  for (;;) {
    EXPECT_FALSE(timers.Expire(now + kRekeyTimeout - 1ms).retransmitInitiation);
    now += kRekeyTimeout;
    auto due = timers.Expire(now);
    if (due.giveUp) return retries;
    EXPECT_TRUE(due.retransmitInitiation);
    ++retries;
    timers.HandshakeInitiated(now);
    if (retries > 100) return retries;
  }
}

TEST(PeerTimers, RetriesTheHandshakeEveryRekeyTimeoutThenGivesUp) {
  auto timers = noJitter();
  auto now = t0;
  // Eighteen retries end at t0 + 90s; the next deadline at t0 + 95s gives up, so now ends 95s
  // after t0.
  EXPECT_EQ(retriesUntilGivingUp(timers, now), kMaxHandshakeAttempts);
  EXPECT_GE(now - t0, kRekeyAttemptTime);
  // Having given up, the keys are forgotten later unless a handshake succeeds.
  EXPECT_TRUE(timers.Expire(now + 3 * kRejectAfterTime).zeroKeys);
}

TEST(PeerTimers, ARetryThatCouldNotGoOutLeavesTheNextHandshakeEveryAttempt) {
  auto timers = noJitter();
  timers.HandshakeInitiated(t0);
  auto now = t0;
  for (int i = 0; i < 3; ++i) {
    now += kRekeyTimeout;
    ASSERT_TRUE(timers.Expire(now).retransmitInitiation);
    timers.HandshakeInitiated(now);
  }
  now += kRekeyTimeout;
  ASSERT_TRUE(timers.Expire(now).retransmitInitiation);
  timers.RetryNotSent();  // no endpoint: the round ends, nothing is armed
  // Expire disarmed the retransmit deadline and nothing rearmed it, so no retry comes even 90s
  // later.
  EXPECT_FALSE(timers.Expire(now + kRekeyAttemptTime).retransmitInitiation);

  now += kRekeyAttemptTime;
  // Four retries had been counted; RetryNotSent reset them, so this round gets all 18 again, not
  // 14.
  EXPECT_EQ(retriesUntilGivingUp(timers, now), kMaxHandshakeAttempts);
}

TEST(PeerTimers, ACompletedHandshakeStopsTheRetries) {
  auto timers = noJitter();
  timers.HandshakeInitiated(t0);
  timers.HandshakeComplete();
  EXPECT_FALSE(timers.Expire(t0 + kRekeyTimeout * 2).retransmitInitiation);
  EXPECT_EQ(timers.Attempts(), 0);
}

TEST(PeerTimers, PassiveKeepaliveAfterDataReceivedAndNothingSent) {
  auto timers = noJitter();
  timers.DataReceived(t0);
  EXPECT_FALSE(timers.Expire(t0 + kKeepaliveTimeout - 1ms).sendKeepalive);
  EXPECT_TRUE(timers.Expire(t0 + kKeepaliveTimeout).sendKeepalive);

  // The keepalive that fired cleared its deadline, so this arms a fresh one at t0 + 10s, which the
  // send at t0 + 1s cancels.
  timers.DataReceived(t0);
  timers.AnyAuthenticatedSent(t0 + 1s);  // we answered: no keepalive needed
  EXPECT_FALSE(timers.Expire(t0 + kKeepaliveTimeout).sendKeepalive);
}

TEST(PeerTimers, NewHandshakeWhenSentDataGetsNoAnswer) {
  auto timers = noJitter();
  timers.DataSent(t0);
  // The deadline is kKeepaliveTimeout + kRekeyTimeout, 15s after the send.
  EXPECT_FALSE(timers.Expire(t0 + kKeepaliveTimeout + kRekeyTimeout - 1ms).newHandshake);
  EXPECT_TRUE(timers.Expire(t0 + kKeepaliveTimeout + kRekeyTimeout).newHandshake);

  timers.DataSent(t0);
  timers.AnyAuthenticatedReceived(t0 + 2s);
  EXPECT_FALSE(timers.Expire(t0 + 1min).newHandshake);
}

TEST(PeerTimers, PersistentKeepaliveFollowsTheLastPacketEitherWay) {
  auto timers = noJitter();
  timers.SetPersistentKeepalive(25s);
  timers.AnyAuthenticatedSent(t0);
  timers.AnyAuthenticatedReceived(t0 + 10s);
  // The receive at t0 + 10s replaced the t0 + 25s deadline with t0 + 35s.
  EXPECT_FALSE(timers.Expire(t0 + 34s).persistentKeepalive);
  EXPECT_TRUE(timers.Expire(t0 + 35s).persistentKeepalive);

  // An interval of zero makes the next authenticated packet clear the deadline rather than arm
  // one.
  timers.SetPersistentKeepalive(0s);
  timers.AnyAuthenticatedSent(t0 + 40s);
  EXPECT_FALSE(timers.Expire(t0 + 10min).persistentKeepalive);
}

TEST(PeerTimers, KeysAreZeroedThreeRejectTimesAfterTheLastSession) {
  auto timers = noJitter();
  timers.SessionDerived(t0);
  EXPECT_FALSE(timers.Expire(t0 + 3 * kRejectAfterTime - 1ms).zeroKeys);
  // 3 * 180s: zeroing comes 540s after the session.
  EXPECT_TRUE(timers.Expire(t0 + 3 * kRejectAfterTime).zeroKeys);
}

TEST(RekeyRules, ByAgeCounterAndRole) {
  EXPECT_FALSE(RekeyOnSend(true, kRekeyAfterTime - 1s, 0));
  EXPECT_TRUE(RekeyOnSend(true, kRekeyAfterTime, 0));
  EXPECT_FALSE(RekeyOnSend(false, kRekeyAfterTime, 0));  // the responder waits for the initiator
  EXPECT_TRUE(RekeyOnSend(false, 0s, kRekeyAfterMessages));

  EXPECT_TRUE(UsableForSending(kRejectAfterTime - 1s, kRejectAfterMessages - 1));
  EXPECT_FALSE(UsableForSending(kRejectAfterTime, 0));
  EXPECT_FALSE(UsableForSending(0s, kRejectAfterMessages));

  // The initiator's threshold is 180s - 10s - 5s = 165s.
  EXPECT_FALSE(RekeyOnReceive(true, 164s));
  EXPECT_TRUE(RekeyOnReceive(true, 165s));
  EXPECT_FALSE(RekeyOnReceive(false, 170s));
  EXPECT_FALSE(UsableForReceiving(kRejectAfterTime));
}

TEST(RandomJitter, StaysWithinItsBound) {
  for (int i = 0; i < 1000; ++i) {
    auto j = RandomJitter();
    ASSERT_GE(j, Steady::duration::zero());
    ASSERT_LE(j, kMaxJitter);
  }
}

}  // namespace
}  // namespace orvane::wireguard
