/*
 * Drives judgeTick and renewAfterWake through scripted timelines. The Watched fixture owns a watch
 * and a clock the test moves; each tick advances that clock, adds per-tick steps to cumulative
 * byte counters and judges one reading. Tests also set watch fields directly to stage a running or
 * requested recovery. Helpers reduce the returned actions to their kinds, dropping log lines
 * unless asked, or return the first action of a kind. Each test then checks which decisions come,
 * and how many seconds apart, against the watchdog's timing constants.
 */
#include "core/watchdog.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace orvane::core {
namespace {

using namespace std::chrono_literals;
using Kind = tickAction::Kind;

// A tunnel seen by the watchdog at a clock the test moves: every tick is 5 s
// after the last unless the test says otherwise.
class Watched {
 public:
  // The clock starts about fifty years past the epoch. Zero times in watch mean "never", so even a
  // handshake 630 s before the start stays a real, non-zero time.
  Watched() : now_(WallTime{} + std::chrono::hours(24 * 365 * 50)) {}

  WallTime now() const { return now_; }
  // The handshake is fixed in time while the clock moves on, so it ages 5 s with every default
  // tick: set 144 s ago, it is 149 s old at the next tick.
  void handshakeAgo(std::chrono::seconds age) { handshake_ = now_ - age; }
  void noHandshake() { handshake_ = {}; }
  // Traffic goes out and nothing comes back, as on a dead path.
  void sending() { txStep_ = 1000, rxStep_ = 0; }
  void quiet() { txStep_ = 0, rxStep_ = 0; }

  // rx and tx are running totals, as the tunnel reports them. Each tick adds the current steps to
  // them, so only the difference between ticks shows traffic. offline is left false.
  std::vector<tickAction> tick(std::chrono::seconds after = 5s) {
    now_ += after;
    tx_ += txStep_;
    rx_ += rxStep_;
    return judgeTick(w, {.now = now_,
                         .handshake = handshake_,
                         .rx = rx_,
                         .tx = tx_,
                         .nodeID = "de-fra-1",
                         .path = "wg"});
  }

  watch w;

 private:
  WallTime now_;
  WallTime handshake_{};
  std::uint64_t rx_ = 0, tx_ = 0, rxStep_ = 0, txStep_ = 0;
};

// Log actions are dropped by default, so a test compares only decisions and stays independent of
// wording and log levels.
std::vector<Kind> kinds(const std::vector<tickAction>& actions, bool withLogs = false) {
  std::vector<Kind> out;
  for (const auto& a : actions) {
    if (withLogs || a.kind != Kind::Log) out.push_back(a.kind);
  }
  return out;
}

// The pointer points into `actions` and is valid only while that vector lives, so callers keep the
// vector in a named variable.
const tickAction* find(const std::vector<tickAction>& actions, Kind kind) {
  auto it = std::ranges::find(actions, kind, &tickAction::kind);
  return it == actions.end() ? nullptr : &*it;
}

// The first tick sets a baseline with no handshake and no traffic. The next ones see a 149 s old
// handshake, which passes the 150 s healthy age, and then a 154 s old one, which does not; the
// four ticks after that cover 20 s.
TEST(Watchdog, AFreshHandshakeIsHealthyAndAnOldOneWithTrafficMakesItSuspicious) {
  Watched t;
  t.tick();
  t.sending();
  t.handshakeAgo(144s);
  EXPECT_EQ(kinds(t.tick()), std::vector<Kind>{}) << "149 s old is healthy";
  auto suspicious = t.tick();  // 154 s old
  EXPECT_EQ(kinds(suspicious), std::vector<Kind>{Kind::CatalogCheck}) << "not stale before 180 s";
  EXPECT_EQ(find(suspicious, Kind::CatalogCheck)->text, "suspicion");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kinds(t.tick()), std::vector<Kind>{}) << "the catalog is re-read at most every 120 s";
  }
}

// Stale: something was sent since the handshake was first seen, the
// handshake is over 180 s old, tx grows and rx does not.
TEST(Watchdog, AStaleTunnelGoesSoftSoftHardAtLeast20SecondsApartThenDies) {
  // Seventy ticks cover 350 s, enough to pass the 300 s death limit after the first stale tick.
  Watched t;
  t.tick();
  t.sending();
  t.handshakeAgo(200s);
  t.tick();  // the handshake is first seen: nothing counts as sent yet
  std::vector<std::pair<long long, std::vector<Kind>>> seen;  // seconds since the first stale tick
  WallTime first{};
  for (int i = 0; i < 70; ++i) {
    auto actions = t.tick();
    auto k = kinds(actions);
    // Catalog checks follow their own schedule, so they are removed before the recovery sequence
    // is compared.
    std::erase(k, Kind::CatalogCheck);
    if (k.empty()) continue;
    if (first == WallTime{}) first = t.now();
    seen.emplace_back(std::chrono::duration_cast<std::chrono::seconds>(t.now() - first).count(), k);
    if (auto die = find(actions, Kind::Die)) {
      EXPECT_EQ(die->text.rfind("no recovery in ", 0), 0u) << die->text;
      break;
    }
  }
  using Seen = std::pair<long long, std::vector<Kind>>;
  // Offsets in `seen` count from the first tick that produced a decision. With hardRunning never
  // set, hard recoveries keep coming every 20 s until Die.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], (Seen{0, {Kind::PublishRecovering, Kind::SoftRecover}}));
  EXPECT_EQ(seen[0 + 1], (Seen{20, {Kind::SoftRecover}}));
  EXPECT_EQ(seen[2], (Seen{40, {Kind::HardRecover}}));
  EXPECT_EQ(seen[3], (Seen{60, {Kind::HardRecover}}))
      << "hard recoveries every 20 s while none runs";
  EXPECT_EQ(seen.back().second, std::vector<Kind>{Kind::Die});
  EXPECT_GT(seen.back().first, 300);
}

TEST(Watchdog, NoHardRecoveryOrDeathIsDecidedWhileOneRuns) {
  Watched t;
  t.tick();
  t.sending();
  t.handshakeAgo(200s);
  // hardRunning stays true for all 80 ticks (400 s), which is longer than the death limit, so the
  // test shows that both decisions wait for it.
  t.w.hardRunning = true;
  for (int i = 0; i < 80; ++i) {
    auto k = kinds(t.tick());
    EXPECT_EQ(std::ranges::count(k, Kind::HardRecover), 0);
    EXPECT_EQ(std::ranges::count(k, Kind::Die), 0);
  }
}

TEST(Watchdog, ARequestedHardRecoveryWaitsForTheRunningOne) {
  Watched t;
  t.handshakeAgo(10s);
  t.tick();
  // The requested reason is deferred while a hard recovery runs. Once hardRunning clears, it
  // becomes the text of a single HardRecover and forceHard is emptied, so it is used only once.
  t.w.forceHard = "leave";
  t.w.hardRunning = true;
  EXPECT_EQ(kinds(t.tick()), std::vector<Kind>{});
  t.w.hardRunning = false;
  auto actions = t.tick();
  ASSERT_EQ(kinds(actions), std::vector<Kind>{Kind::HardRecover});
  EXPECT_EQ(actions.front().text, "leave");
  EXPECT_EQ(t.w.forceHard, "");
}

TEST(Watchdog, AnUnusedTunnelIsIdleNotStaleAndSaysSoOnce) {
  Watched t;
  t.noHandshake();
  t.quiet();
  int notices = 0;
  // Over 500 s with no handshake and no traffic, no decision is made. The single counted action
  // must be a Log, because kinds filters only logs out.
  for (int i = 0; i < 100; ++i) {
    auto actions = t.tick();
    EXPECT_EQ(kinds(actions), std::vector<Kind>{});
    notices += static_cast<int>(actions.size());
  }
  EXPECT_EQ(notices, 1);
}

TEST(Watchdog, ASleepRestartsTheClocksAndTheAwakeTimeCounts) {
  Watched t;
  t.handshakeAgo(30s);
  t.tick();
  t.sending();
  // A 600 s pause is longer than kGap (20 s), so this tick counts as a wake. Its text gives the
  // gap in whole seconds.
  auto woke = t.tick(600s);  // the machine slept ten minutes
  ASSERT_EQ(kinds(woke), std::vector<Kind>{Kind::Wake});
  EXPECT_EQ(find(woke, Kind::Wake)->text, "gap=600s");
  // The handshake is older than the wake: judged by the time awake.
  for (int awake = 5; awake <= 180; awake += 5) {
    auto k = kinds(t.tick());
    std::erase(k, Kind::CatalogCheck);
    EXPECT_EQ(k, std::vector<Kind>{}) << "stale " << awake << " s after waking";
  }
  auto k = kinds(t.tick());
  EXPECT_NE(std::ranges::count(k, Kind::SoftRecover), 0) << "stale once 180 s awake";
}

// Traffic both ways but no new handshake: not stale, yet after 300 s awake
// a hard recovery, and then at most one a minute.
TEST(Watchdog, AWakeRenewsOnlyAHandshakeOlderThanTheStaleAge) {
  const auto now = WallTime{} + std::chrono::hours(24 * 365 * 50);
  struct Case {
    const char* name;
    WallTime handshake;
    bool renew;
  };
  // The boundary is inclusive: exactly 180 s renews and 179 s does not. A zero handshake never
  // renews.
  const Case cases[] = {
      {"170 s old", now - 170s, false},        {"179 s old", now - 179s, false},
      {"180 s old", now - 180s, true},         {"200 s old", now - 200s, true},
      {"no handshake yet", WallTime{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(renewAfterWake(c.handshake, now), c.renew) << c.name;
}

TEST(Watchdog, NoHandshakeForLongWithTrafficIsAHardRecoveryAfter300SecondsAwake) {
  Watched t;
  t.handshakeAgo(30s);
  t.tick();
  ASSERT_EQ(kinds(t.tick(600s)), std::vector<Kind>{Kind::Wake});
  std::vector<int> hard;  // seconds awake
  std::uint64_t bytes = 1000;
  // The loop calls judgeTick directly, with times measured from the wake; the fixture's clock
  // stays at the wake. rx and tx both grow by 1000 a tick, so the tunnel is never stale, and the
  // handshake stays 630 s older than the wake.
  for (int awake = 5; awake <= 600; awake += 5) {
    bytes += 1000;
    auto actions = judgeTick(t.w, {.now = t.now() + std::chrono::seconds(awake),
                                   .handshake = t.now() - 630s,
                                   .rx = bytes,
                                   .tx = bytes});
    if (find(actions, Kind::HardRecover)) {
      hard.push_back(awake);
      // The spacing of later hard recoveries is measured from lastHard, so the test records each
      // one the way the recovery would.
      t.w.lastHard = t.now() + std::chrono::seconds(awake);  // as the recovery's beginHard does
    }
  }
  ASSERT_FALSE(hard.empty());
  EXPECT_GT(hard.front(), 300) << "not before 300 s awake";
  for (std::size_t i = 1; i < hard.size(); ++i) EXPECT_GT(hard[i] - hard[i - 1], 60);
}

TEST(Watchdog, DuringGraceTicksOnlyMoveTheMark) {
  Watched t;
  t.tick();
  t.sending();
  t.handshakeAgo(400s);
  // Grace ends 12 s from now, so the ticks at +5 s and +10 s fall inside it and the tick at +15 s
  // does not. The 400 s old handshake would otherwise be judged stale.
  t.w.graceUntil = t.now() + 12s;
  EXPECT_EQ(t.tick(), std::vector<tickAction>{});
  EXPECT_EQ(t.tick(), std::vector<tickAction>{});
  auto mark = t.w.txMark;
  // During grace the mark follows tx, so traffic sent in grace is not counted when judging starts
  // again.
  EXPECT_EQ(mark, t.w.lastTx);
  EXPECT_NE(t.tick(), std::vector<tickAction>{}) << "judged again after 12 s";
}

TEST(Watchdog, AHealthyHandshakeEndsTheEpisodeAndSaysSo) {
  Watched t;
  t.tick();
  t.sending();
  t.handshakeAgo(200s);
  t.tick();
  t.tick();
  // Two ticks after the stale handshake is first seen, the episode has begun. A fresh handshake
  // must then clear staleSince and the soft count in the same tick.
  ASSERT_NE(t.w.staleSince, WallTime{});
  t.handshakeAgo(1s);
  auto actions = t.tick();
  EXPECT_EQ(kinds(actions), std::vector<Kind>{Kind::PublishHealthy});
  EXPECT_EQ(t.w.staleSince, WallTime{});
  EXPECT_EQ(t.w.soft, 0);
}

}  // namespace
}  // namespace orvane::core
