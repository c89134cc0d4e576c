/*
 * Decides what the watchdog does on each tick. judgeTick compares one reading of the tunnel's
 * counters and last handshake with the state kept in a watch, updates that watch, and returns the
 * actions for the session to run. The caller must hold the lock that guards the watch. rebase
 * restarts the watch's clocks after a sleep, and renewAfterWake says whether a handshake is old
 * enough to renew.
 */
#include "core/watchdog.h"

#include <fmt/format.h>

namespace orvane::core {

namespace {

using namespace watchdog;

long long seconds(std::chrono::system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// A zero time point means "never".
bool set(WallTime t) { return t != WallTime{}; }

}  // namespace

std::string watch::rebase(WallTime handshake, std::uint64_t rx, std::uint64_t tx, WallTime now) {
  // The summary is built before the reset, so it reports the values being discarded.
  auto summary = fmt::format("stale_since={} soft={} tx={} handshake_age={}s → clocks restarted",
                             set(staleSince), soft, tx, seconds(now - handshake));
  // From here on, awake time is counted from wokeAt.
  lastTick = wokeAt = now;
  staleSince = {};
  soft = 0;
  idleNoted = false;
  hsSeen = handshake;
  txMark = lastTx = tx;
  lastRx = rx;
  return summary;
}

bool renewAfterWake(WallTime handshake, WallTime now) {
  return set(handshake) && now - handshake >= kStaleAge;
}

std::vector<tickAction> judgeTick(watch& w, const tickReading& r) {
  using Kind = tickAction::Kind;
  std::vector<tickAction> out;
  const auto now = r.now;
  const bool hasHandshake = set(r.handshake);
  const auto age = hasHandshake ? now - r.handshake : std::chrono::system_clock::duration{};

  // A tick more than kGap after the last one is taken as a sleep, not as staleness: the clocks
  // restart and nothing is judged on this tick. The first tick ever, with lastTick unset, never
  // counts as a gap.
  if (set(w.lastTick) && now - w.lastTick > kGap) {
    auto gap = fmt::format("gap={}s", seconds(now - w.lastTick));
    auto summary = w.rebase(r.handshake, r.rx, r.tx, now);
    out.push_back({Kind::Log, fmt::format("W2V-174: watchdog: tick {} late → asleep, not stale: {}",
                                          gap, summary)});
    out.push_back({Kind::Wake, gap});
    return out;
  }
  w.lastTick = now;

  // A new handshake moves txMark to the current tx, so "sent" below means bytes sent since the
  // latest handshake.
  if (r.handshake != w.hsSeen) {
    w.hsSeen = r.handshake;
    w.txMark = r.tx;
    w.idleNoted = false;
  }
  // The counters start again when the peer is replaced.
  if (r.tx < w.txMark || r.tx < w.lastTx) {
    w.txMark = w.lastTx = r.tx;
    w.lastRx = r.rx;
  }
  // The previous tick's counters, so growth is judged from one tick to the next.
  const auto prevRx = w.lastRx, prevTx = w.lastTx;
  w.lastRx = r.rx;
  w.lastTx = r.tx;

  // During grace, txMark follows tx, so bytes sent in grace never count as sent without a
  // handshake.
  if (now < w.graceUntil) {
    w.txMark = r.tx;
    return out;
  }

  // After a sleep, a handshake older than the wake is judged by the time
  // spent awake.
  auto awake = age;
  // Example: a handshake 31 minutes old, with a wake 1 minute ago, is judged as 1 minute of awake
  // time.
  if (set(w.wokeAt) && (!hasHandshake || r.handshake < w.wokeAt)) awake = now - w.wokeAt;

  // A requested hard recovery is served before anything else and consumed, unless one is already
  // running.
  if (!w.forceHard.empty() && !w.hardRunning) {
    auto reason = std::exchange(w.forceHard, std::string());
    if (!set(w.staleSince)) w.staleSince = now;
    out.push_back({Kind::HardRecover, reason});
    return out;
  }

  // A young handshake means healthy. Healthy is published, and logged, only after a spell of
  // staleness.
  if (hasHandshake && age < kHealthyAge) {
    if (set(w.staleSince)) {
      out.push_back({Kind::Log,
                     fmt::format("watchdog: tunnel on {} [{}] is healthy again (handshake {}s old) "
                                 "after {} soft recover(s)",
                                 r.nodeID, r.path, seconds(age), w.soft)});
      out.push_back({Kind::PublishHealthy});
    }
    w.staleSince = {};
    w.soft = 0;
    return out;
  }

  const bool txGrew = prevTx < r.tx;
  // The check is rate-limited by kSuspicionEvery and needs tx to have grown this tick.
  if (txGrew && now - w.lastCatalog >= kSuspicionEvery) {
    w.lastCatalog = now;
    out.push_back(
        {Kind::Log,
         fmt::format("watchdog: suspicion on {} [{}]: handshake {}s old (> {}s), tx grows → "
                     "re-reading the catalog",
                     r.nodeID, r.path, seconds(age), seconds(kHealthyAge)),
         logx::kWarn});
    out.push_back({Kind::CatalogCheck, "suspicion"});
  }

  const bool sent = w.txMark < r.tx;
  // Stale means all of these hold: bytes were sent since the handshake, tx grew this tick, rx did
  // not, and there was no handshake within kStaleAge of awake time.
  const bool stale = sent && !(hasHandshake && awake <= kStaleAge) && txGrew && !(prevRx < r.rx);
  if (stale) {
    if (!set(w.staleSince)) {
      w.staleSince = now;
      out.push_back({Kind::PublishRecovering});
    }
    // Recoveries are spaced by kRecoverEvery. The first kSoftBeforeHard are soft, and after that
    // each is hard; soft is not reset here.
    if (!w.hardRunning && now - w.lastRecover >= kRecoverEvery) {
      w.lastRecover = now;
      if (w.soft >= kSoftBeforeHard) {
        out.push_back({Kind::HardRecover, fmt::format("hard-recover after {} soft", w.soft)});
      } else {
        ++w.soft;
        out.push_back(
            {Kind::Log,
             fmt::format("W2V-174: watchdog: stale on {} [{}] (handshake {}s old, tx grows, "
                         "rx stalled) → soft recovery {}/2",
                         r.nodeID, r.path, seconds(age), w.soft),
             logx::kWarn});
        out.push_back({Kind::SoftRecover, fmt::format("stale: handshake_age={}s", seconds(age)),
                       logx::kInfo, w.soft});
      }
    }
  }

  // Hard recovery for a missing or old handshake fires only when this tick is not stale, and only
  // kNoHandshakeEvery after the last hard recovery.
  if (!(hasHandshake && awake <= kNoHandshakeAge) && !stale && !w.hardRunning &&
      now - w.lastHard > kNoHandshakeEvery && sent) {
    if (!set(w.staleSince)) w.staleSince = now;
    out.push_back(
        {Kind::Log,
         fmt::format("W2V-174: watchdog: no handshake for {}s awake (handshake {}s old) and "
                     "{} bytes sent since it, platform offline={} → hard recovery",
                     seconds(awake), seconds(age), r.tx - w.txMark, r.offline),
         logx::kWarn});
    out.push_back(
        {Kind::HardRecover, fmt::format("hard-recover: no handshake for {}s", seconds(awake))});
  }

  // Logged once per handshake, since idleNoted resets on a new handshake and on rebase.
  if ((!hasHandshake || awake > kNoHandshakeAge) && !sent && !w.idleNoted) {
    w.idleNoted = true;
    out.push_back(
        {Kind::Log,
         fmt::format("W2V-174: watchdog: handshake {}s old ({}s awake) but nothing sent since "
                     "it → idle, not stale; offline={}",
                     seconds(age), seconds(awake), r.offline)});
  }

  // Death comes only after kDeathAfter of staleness, with bytes sent and no hard recovery running.
  if (set(w.staleSince) && now - w.staleSince > kDeathAfter && !w.hardRunning && sent) {
    auto since = seconds(now - w.staleSince);
    out.push_back(
        {Kind::Log,
         fmt::format("W2V-174: watchdog: stale since {}s, {} bytes sent with no handshake, "
                     "platform offline={} → death",
                     since, r.tx - w.txMark, r.offline),
         logx::kError});
    out.push_back({Kind::Die, fmt::format("no recovery in {}s", since)});
  }
  return out;
}

}  // namespace orvane::core
