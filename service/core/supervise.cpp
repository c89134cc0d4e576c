// Supervision of an established session: the watchdog's ticks and what they
// decide, the minute housekeeping, and the recoveries.

#include <algorithm>

#include <fmt/format.h>

#include "core/engine.h"
#include "core/session.h"

namespace orvane::core {

namespace {

using namespace watchdog;
using Steady = std::chrono::steady_clock;

// Budget shared by the telemetry upload and the catalog check in fiveMinuteWork.
constexpr auto kFiveMinuteLimit = std::chrono::seconds(120);
// Timeout for a catalog check started on suspicion.
constexpr auto kSuspicionLimit = std::chrono::seconds(60);
// The climb in a hard recovery must finish within this long after e_.now().
constexpr auto kHardDeadline = std::chrono::seconds(45);
// The catalog refresh in a hard recovery gets the climb's 45 s plus 30 s, 75 s in all.
constexpr auto kHardCatalogLimit = kHardDeadline + std::chrono::seconds(30);
// After a wake, AwaitHandshake retries every 1.2 s, for up to 6 s in all.
constexpr auto kWakeRetry = std::chrono::milliseconds(1200);
constexpr auto kWakeLimit = std::chrono::seconds(6);

// An unset time gives 0 rather than the whole span since the epoch, so a tunnel with no handshake
// logs an age of 0.
long long secondsSince(WallTime t, WallTime now) {
  if (t == WallTime{}) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - t).count();
}

}  // namespace

// Serves two schedules on one loop until ctx_ is done: the watchdog tick every kTick and the
// housekeeping every configured minute. The first minute's work runs at once, with memory
// recorded. Each deadline advances from its own previous value, not from now, so the cadence does
// not drift.
void session::run() {
  minuteWork(true);
  const auto minute = e_.cfg_.Supervision.Minute;
  auto nextTick = Steady::now() + kTick;
  auto nextMinute = Steady::now() + minute;
  int minutes = 0;
  for (;;) {
    // The bridge's loss wakes the loop as the next tick would.
    auto wakeUp = ctx_.withCancel();
    auto broken = linkBroken();
    base::Context::Registration watching;
    // The registration lives for one pass only, so the hook is dropped before the next pass
    // registers again.
    if (broken) watching = broken->onCancel([wakeUp] { wakeUp.cancel(); });
    (void)wakeUp.sleep(std::min(nextTick, nextMinute) - Steady::now());
    // Checked before any work, so a shutdown runs no further tick or minute.
    if (ctx_.done()) return;
    // Link loss is handled first; any minute or tick that is also due still runs on this pass.
    if (broken && broken->done()) onLinkBroken();
    auto now = Steady::now();
    if (now >= nextMinute) {
      nextMinute += minute;
      // Minutes 5, 10, 15 and so on record memory, and they run the slower upload and catalog
      // check as a task so ticks keep coming.
      bool fifth = ++minutes % 5 == 0;
      minuteWork(fifth);
      if (fifth) startTask([](session& s) { s.fiveMinuteWork(); });
    }
    if (now >= nextTick) {
      nextTick += kTick;
      confirmAlive();
      watchTick();
    }
  }
}

void session::startTask(std::function<void(session&)> work) {
  // The task holds a shared_ptr to the session, so the session outlives its owner's reference
  // until the work returns.
  e_.tasks_.start([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

// Reports the current attempt as OK once it has been up for kAliveAfter by the wall clock, then
// saves the marker. Attempts that are missing, marked done or not yet established are skipped.
void session::confirmAlive() {
  // An attempt a recovery is replacing is left to the recovery.
  std::unique_lock op(opMu_, std::try_to_lock);
  // try_to_lock keeps the tick loop from blocking while a recovery holds opMu_.
  if (!op) return;
  std::shared_ptr<attempt> att;
  {
    std::lock_guard lock(mu_);
    if (!att_ || att_->done || established_ == WallTime{}) return;
    if (std::chrono::system_clock::now() - established_ < kAliveAfter) return;
    att = att_;
  }
  // finish runs outside mu_, on a copied pointer.
  finish(*e_.rec_, att.get(), "OK", "", "", "");
  saveMarker();
}

// Does nothing without a tunnel. Without a Memory hook, footprint and available are 0. The shift
// by 20 turns bytes into MiB, so 157286400 bytes logs as 150MB.
void session::minuteWork(bool recordMemory) {
  auto tun = tunnel();
  if (!tun) return;
  auto [footprint, available] =
      e_.cfg_.Hooks.Memory ? e_.cfg_.Hooks.Memory() : std::pair<std::uint64_t, std::uint64_t>{0, 0};
  auto stats = tun->Stats();
  auto uptime = uptimeSeconds();
  // Memory is recorded only at start and on every fifth minute; the log line is written every
  // minute.
  if (recordMemory) e_.rec_->Mem(footprint, available, uptime, stats.RxBytes, stats.TxBytes, id_);
  e_.log_.Infof("tick: uptime=%ds rx=%d tx=%d handshake_age=%ds footprint=%dMB available=%dMB",
                uptime, stats.RxBytes, stats.TxBytes,
                secondsSince(stats.LastHandshake, std::chrono::system_clock::now()),
                footprint >> 20, available >> 20);
  // A recovery holds the attempt it is filling in; the marker waits for a
  // minute without one.
  std::unique_lock op(opMu_, std::try_to_lock);
  if (op) saveMarker();
}

// Both steps draw on one 120-second context, so a slow upload leaves less time for the catalog
// check. A failed upload is logged and the check still runs; an upload of zero lines is not
// logged.
void session::fiveMinuteWork() {
  auto ctx = ctx_.withTimeout(kFiveMinuteLimit);
  auto sent = e_.FlushTelemetry(ctx);
  if (!sent) {
    e_.log_.Warnf("periodic telemetry upload failed: %s", sent.error().text());
  } else if (*sent > 0) {
    e_.log_.Infof("periodic telemetry upload: %d lines", *sent);
  }
  checkCatalog(ctx, "periodic");
}

// Stats are read outside mu_. judgeTick runs under mu_ because it changes w_, and the actions run
// after the lock is released, since some of them publish or start tasks.
void session::watchTick() {
  auto tun = tunnel();
  if (!tun) return;
  auto stats = tun->Stats();
  tickReading reading{.now = std::chrono::system_clock::now(),
                      .handshake = stats.LastHandshake,
                      .rx = stats.RxBytes,
                      .tx = stats.TxBytes,
                      .offline = e_.network().offline};
  std::vector<tickAction> actions;
  {
    std::lock_guard lock(mu_);
    reading.nodeID = node_.ID;
    reading.path = path_;
    actions = judgeTick(w_, reading);
  }
  for (const auto& action : actions) act(action);
}

void session::act(const tickAction& action) {
  using Kind = tickAction::Kind;
  // Logs and publishes run inline on the loop; waking, catalog checks, recoveries and death go to
  // tasks. For SoftRecover, the lifecycle record is written at once, before its task starts.
  switch (action.kind) {
    case Kind::Log:
      e_.log_.logf(action.level, "%s", action.text);
      break;
    case Kind::PublishRecovering:
      publish([](core::State& s) { s.Phase = kPhaseRecovering; });
      break;
    case Kind::PublishHealthy:
      publish([](core::State& s) {
        // Only a recovering phase is turned back to connected; any other phase is left alone.
        if (s.Phase == kPhaseRecovering) s.Phase = kPhaseConnected;
      });
      break;
    case Kind::Wake:
      startTask([reason = action.text](session& s) { s.onWake(reason); });
      break;
    case Kind::CatalogCheck:
      startTask([reason = action.text](session& s) {
        s.checkCatalog(s.ctx_.withTimeout(kSuspicionLimit), reason);
      });
      break;
    case Kind::SoftRecover:
      e_.rec_->Lifecycle("soft-recover", "extension", action.text, id_, uptimeSeconds());
      startTask([n = action.n](session& s) { s.softRecover(n); });
      break;
    case Kind::HardRecover:
      startTask([reason = action.text](session& s) { s.hardRecover(reason); });
      break;
    case Kind::Die:
      startTask([reason = action.text](session& s) { s.die(reason); });
      break;
  }
}

// n is the watchdog's soft count after its increment: the first soft recovery (n=1) kicks the
// tunnel, and the second (n=2) forces a rehandshake.
void session::softRecover(int n) {
  std::lock_guard op(opMu_);
  auto tun = tunnel();
  if (!tun || ctx_.done()) return;
  auto applied = n < 2 ? tun->Kick() : tun->Rehandshake();
  if (!applied) e_.log_.Warnf("soft recovery %d failed to apply: %s", n, applied.error().text());
}

void session::hardRecover(const std::string& reason) {
  std::lock_guard op(opMu_);
  // beginHard refuses when a hard recovery is already running. The ending guard below clears that
  // flag on every return after it succeeded.
  if (!tunnel() || ctx_.done() || !beginHard()) return;
  struct ending {
    session& s;
    ~ending() { s.endHard(); }
  } hardEnds{*this};

  catalog::Node current;
  std::shared_ptr<attempt> previous;
  {
    std::lock_guard lock(mu_);
    current = node_;
    previous = att_;
  }
  e_.rec_->Lifecycle("session-lost", "extension", reason, id_, uptimeSeconds());
  e_.log_.Errorf(
      "W2V-174: watchdog: %s on %s → re-reading the catalog and walking the ladder again", reason,
      current.ID);
  publish([](core::State& s) { s.Phase = kPhaseRecovering; });

  // The previous attempt is closed before the new one replaces it. Clearing established_ keeps
  // confirmAlive from reporting the new attempt until the climb succeeds.
  if (previous) finish(*e_.rec_, previous.get(), "S_DIED_WITHIN_60S", "handshake", "", reason);
  auto att = std::make_shared<attempt>(newAttempt(e_.network().type, req_.KillSwitch));
  att->reason = "alt_entry_after_failover";
  {
    std::lock_guard lock(mu_);
    att_ = att;
    established_ = {};
  }

  auto cat = e_.RefreshCatalog(ctx_.withTimeout(kHardCatalogLimit), false);
  // On failure the attempt is recorded at the catalog stage. The published phase stays recovering,
  // because nothing here publishes another.
  if (!cat) {
    auto c = classify(cat.error());
    finish(*e_.rec_, att.get(), c.Outcome, "catalog", c.Code, c.Text);
    return;
  }
  att->catalogVersion = (*cat)->Version;
  e_.prepareResolve(cat->get(), "recovery");

  // The current node is tried first if it is still listed, then the others, as recoveryOrder sets
  // out.
  auto nodes = recoveryNodes(**cat, current);
  if (nodes.empty()) {
    finish(*e_.rec_, att.get(), "C_CONFIG_INVALID", "node", "NO_NODE",
           "no node of this country is left in the catalog");
    return;
  }
  auto climbed = climb(*cat, std::move(nodes), *att, e_.now() + kHardDeadline, true);
  if (!climbed.ok) {
    // A cancelled climb is reported with stopReason(); any other failure takes its outcome from
    // the climb.
    auto f = climbed.cancelled ? Failure{"C_CANCELLED", "handshake", "", stopReason(), ""}
                               : climbOutcome(climbed);
    finish(*e_.rec_, att.get(), f.Outcome, f.Stage, f.Code, f.Text);
    e_.log_.Errorf("W2V-174: hard recovery found nothing: %s", traceSummary(att->trace));
    return;
  }

  auto now = std::chrono::system_clock::now();
  std::string nodeID, path;
  int port;
  {
    // Node, path and port are read back under mu_ after the climb, so the log and the marker
    // reflect where the session now runs.
    std::lock_guard lock(mu_);
    att->establishedAt = now;
    established_ = now;
    nodeID = node_.ID;
    path = path_;
    port = port_;
  }
  // Clears staleness and the soft count and starts a grace period, so the next ticks do not judge
  // the fresh tunnel.
  markHealthy();
  e_.log_.Infof("watchdog: recovered on %s:%d [%s]", nodeID, port, path);
  publish([&](core::State& s) {
    s.Phase = kPhaseConnected;
    s.ConnectedAt = UnixSeconds(now);
  });
  saveMarker();
}

// A still-listed current node goes first, and is never filtered by tier. Example: current is paid,
// stillListed is A, others are [B free, C paid]; the result is [A, C].
std::vector<catalog::Node> recoveryOrder(const catalog::Node& current,
                                         std::optional<catalog::Node> stillListed,
                                         std::vector<catalog::Node> others) {
  std::vector<catalog::Node> nodes;
  if (stillListed) nodes.push_back(std::move(*stillListed));
  for (auto& node : others) {
    // A paying user is never moved down to a free node.
    if (current.Tier == "paid" && node.Tier != "paid") continue;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::vector<catalog::Node> session::recoveryNodes(const catalog::Catalog& cat,
                                                  const catalog::Node& current) {
  auto listed = sameInCatalog(cat, current);
  // The current node's key is excluded so it is not listed twice. If candidates yields nothing,
  // only the still-listed node, if any, remains.
  const std::set<std::string> exclude = {current.Key()};
  auto others = candidates(cat, &exclude, true);
  return recoveryOrder(current, std::move(listed),
                       others ? std::move(*others) : std::vector<catalog::Node>{});
}

// Restarts the watch's clocks and starts a grace period, then forces a rehandshake only when the
// last handshake is old enough. The wait for the new handshake is only logged; it changes no
// state.
void session::onWake(const std::string& reason) {
  std::lock_guard op(opMu_);
  auto tun = tunnel();
  if (!tun || ctx_.done()) return;
  auto stats = tun->Stats();
  auto now = std::chrono::system_clock::now();
  std::string summary, nodeID, path;
  {
    std::lock_guard lock(mu_);
    summary = w_.rebase(stats.LastHandshake, stats.RxBytes, stats.TxBytes, now);
    nodeID = node_.ID;
    path = path_;
  }
  grace();
  auto age = secondsSince(stats.LastHandshake, now);
  e_.rec_->Lifecycle("sleep-wake", "extension", reason, id_, uptimeSeconds());
  e_.log_.Infof("W2V-174: wake (%s): %s", reason, summary);
  e_.log_.Infof("wake (%s): tunnel on %s [%s], handshake %ds old → forcing a fresh handshake",
                reason, nodeID, path, age);
  // Stops here when no handshake is recorded or it is younger than kStaleAge.
  if (!renewAfterWake(stats.LastHandshake, now)) return;

  if (auto again = tun->Rehandshake(); !again) {
    e_.log_.Warnf("wake: rehandshake failed: %s", again.error().text());
    return;
  }
  auto start = Steady::now();
  bool came = tun->AwaitHandshake(ctx_.withTimeout(kWakeLimit), now, kWakeRetry);
  e_.log_.Infof(
      "wake: handshake after sleep: %s (%dms)", logx::Flag(came),
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

// Tests and sets hardRunning under one lock, so two tasks cannot both begin. It also stamps
// lastHard, which judgeTick uses to space no-handshake recoveries by kNoHandshakeEvery.
bool session::beginHard() {
  std::lock_guard lock(mu_);
  if (w_.hardRunning) return false;
  w_.hardRunning = true;
  w_.lastHard = std::chrono::system_clock::now();
  return true;
}

void session::endHard() {
  std::lock_guard lock(mu_);
  w_.hardRunning = false;
}

void session::grace() {
  std::lock_guard lock(mu_);
  // judgeTick returns early until graceUntil.
  w_.graceUntil = std::chrono::system_clock::now() + kGrace;
}

void session::markHealthy() {
  std::lock_guard lock(mu_);
  w_.staleSince = {};
  w_.soft = 0;
  w_.graceUntil = std::chrono::system_clock::now() + kGrace;
}

}  // namespace orvane::core
