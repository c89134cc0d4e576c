// The planned switch: a node the operator retires ("leave" in the catalog)
// hands its sessions to another node of the country on the same tunnel, at
// a random moment and in a quiet one, and takes them back if the new node
// gives no handshake.

#include <fmt/format.h>

#include "core/engine.h"
#include "core/session.h"

namespace orvane::core {

namespace {

using Steady = std::chrono::steady_clock;

// The pause between a successful round to the new node and moving the tunnel's peer.
constexpr auto kSettle = std::chrono::milliseconds(60);
constexpr auto kHandshakeRetry = std::chrono::milliseconds(1500);
// AwaitHandshake retries every 1.5s and gives the new node 5s in all.
constexpr auto kHandshakeLimit = std::chrono::seconds(5);
// Less than this in both directions during a sample is a quiet moment.
constexpr std::uint64_t kQuietBytes = 20480;

// Counters start again when the peer is replaced under the sample.
std::uint64_t growth(std::uint64_t before, std::uint64_t after) {
  // A counter that went down was reset, so its current value is all the growth: before 5000, after
  // 1200 gives 1200.
  return after >= before ? after - before : after;
}

std::chrono::milliseconds since(Steady::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0);
}

}  // namespace

// Allows one move at a time. The failure count restarts whenever the catalog version changes, so
// kMaxFailures failures on one version block only until a different version arrives. running is
// set here and cleared by the guard in leave.
leaveState::start leaveState::begin(std::int64_t version) {
  if (running) return start::alreadyRunning;
  if (version != catalogVersion) {
    catalogVersion = version;
    failures = 0;
  }
  if (failures >= kMaxFailures) return start::exhausted;
  running = true;
  return start::go;
}

// True only the first time a version is seen, so "no-candidate" is reported once per catalog.
bool leaveState::noteNone(std::int64_t version) {
  if (reportedNone == version) return false;
  reportedNone = version;
  return true;
}

// Takes the first node in the given order that passes the tier rule; a leaving node that is not
// "paid" takes the first node of any tier. An empty list gives nullopt.
std::optional<catalog::Node> leaveCandidate(const catalog::Node& leaving,
                                            const std::vector<catalog::Node>& ordered) {
  for (const auto& node : ordered) {
    // A paying user is never moved down to a free node.
    if (leaving.Tier == "paid" && node.Tier != "paid") continue;
    return node;
  }
  return std::nullopt;
}

void session::leave(const catalog::Catalog& cat, const catalog::Node& leaving) {
  const auto version = cat.Version;
  {
    std::lock_guard lock(mu_);
    switch (leaving_.begin(version)) {
      case leaveState::start::alreadyRunning:
        return;
      case leaveState::start::exhausted:
        e_.log_.Infof(
            "leave: %d failed moves on catalog v%d → not trying again until the catalog changes",
            leaveState::kMaxFailures, version);
        return;
      case leaveState::start::go:
        break;
    }
  }
  // Clears running on every return after begin said go, early returns included.
  struct ending {
    session& s;
    ~ending() {
      std::lock_guard lock(s.mu_);
      s.leaving_.running = false;
    }
  } runningEnds{*this};
  // Counts the failure for the current catalog version, then reports a rollback with the measured
  // gap (zero when no switch took place).
  auto failed = [&](const std::string& to, std::chrono::milliseconds gap) {
    {
      std::lock_guard lock(mu_);
      ++leaving_.failures;
    }
    reportSwitch(leaving.ID, to, "rollback", gap);
  };

  const std::set<std::string> exclude = {leaving.Key()};
  auto ordered = candidates(cat, &exclude, true);
  auto next = leaveCandidate(leaving, ordered ? *ordered : std::vector<catalog::Node>{});
  if (!next) {
    bool news;
    {
      std::lock_guard lock(mu_);
      news = leaving_.noteNone(version);
    }
    if (news) reportSwitch(leaving.ID, "-", "no-candidate", {});
    return;
  }
  e_.log_.Infof("leave: %s is tagged `leave` in catalog v%d → moving to %s", leaving.ID, version,
                next->ID);

  const auto& timings = e_.cfg_.Switch;
  auto spread = static_cast<int>(std::max<std::int64_t>(1, timings.Spread.count()));
  // A random delay in [0, spread) ms, with spread at least 1 so Intn never gets 0. A false from
  // sleep means the session's context ended.
  if (!ctx_.sleep(std::chrono::milliseconds(e_.Intn(spread)))) return;
  waitQuiet();
  if (ctx_.done()) return;

  // opMu_ stays held for the rest of the move.
  std::lock_guard op(opMu_);
  auto tun = tunnel();
  std::string currentID;
  {
    std::lock_guard lock(mu_);
    currentID = node_.ID;
  }
  // A recovery may have moved the session meanwhile.
  if (!tun || ctx_.done() || currentID != leaving.ID) return;

  auto nextKey = decodeKey(next->PublicKey);
  auto deviceKey = tunnelKey();
  auto oldKey = decodeKey(leaving.PublicKey);
  // Any key that does not decode counts as a failed move with no gap.
  if (!nextKey || !deviceKey || !oldKey) return failed(next->ID, {});

  auto token = grant().tls ? grant().tls->token : std::string();
  auto r = makeRound(*next, *deviceKey, *nextKey, token);
  r.Log = e_.log_.With("leave");
  auto out = r.Run(ctx_);
  if (!out.OK) return failed(next->ID, {});

  // The old endpoint and carrier are kept for the rollback.
  auto oldEndpoint = tun->Endpoint();
  std::shared_ptr<ladder::Link> oldCarrier;
  {
    std::lock_guard lock(mu_);
    oldCarrier = carrier_;
  }
  auto closeNew = [&] {
    if (out.Link) out.Link->Close();
    carryThrough(oldCarrier);
  };
  (void)ctx_.sleep(kSettle);
  // t0 measures the gap reported on success or rollback; t0Wall is the wall-clock moment the
  // switch began, given to AwaitHandshake.
  auto t0 = Steady::now();
  auto t0Wall = std::chrono::system_clock::now();
  carryThrough(out.Link);
  if (auto moved = tun->ReplacePeer(out.Endpoint, *nextKey); !moved) {
    closeNew();
    return failed(next->ID, {});
  }
  // On a handshake within the limit, the new node and round outcome are adopted and the result is
  // reported as "ok".
  if (tun->AwaitHandshake(ctx_.withTimeout(kHandshakeLimit), t0Wall, kHandshakeRetry)) {
    adopt(*next, out);
    grace();
    saveMarker();
    reportSwitch(leaving.ID, next->ID, "ok", since(t0));
    return;
  }

  closeNew();
  // The new link is closed and the old carrier restored before the old peer goes back. If that
  // fails, forceHard ends the attempt, and the move is still counted as failed.
  if (auto back = tun->ReplacePeer(oldEndpoint, *oldKey); !back) {
    e_.log_.Errorf("W2V-174: leave: rollback to %s failed: %s → the watchdog takes over",
                   leaving.ID, back.error().text());
    forceHard("leave rollback failed");
  }
  failed(next->ID, since(t0));
}

void session::waitQuiet() {
  const auto& timings = e_.cfg_.Switch;
  auto deadline = Steady::now() + timings.QuietLimit;
  // Returns at the first sample carrying less than 20480 bytes in both directions together: 12000
  // received plus 9000 sent is 21000, so it samples again. Once QuietLimit passes it logs and the
  // move goes ahead.
  while (Steady::now() < deadline) {
    auto tun = tunnel();
    if (!tun) return;
    auto before = tun->Stats();
    if (!ctx_.sleep(timings.QuietSample)) return;
    auto after = tun->Stats();
    auto carried = growth(before.RxBytes, after.RxBytes) + growth(before.TxBytes, after.TxBytes);
    if (carried < kQuietBytes) return;
  }
  // The limit in whole seconds, shown as minutes and seconds: 90 gives "1m30s".
  auto limit = std::chrono::duration_cast<std::chrono::seconds>(timings.QuietLimit).count();
  e_.log_.Infof("leave: no quiet second in %s → moving anyway",
                fmt::format("{}m{}s", limit / 60, limit % 60));
}

// Each result goes both to telemetry as a "node-switch" lifecycle record and to the log, with the
// same from, to, result and gap.
void session::reportSwitch(const std::string& from, const std::string& to,
                           const std::string& result, std::chrono::milliseconds gap) {
  e_.rec_->Lifecycle(
      "node-switch", "extension",
      fmt::format("leave from={} to={} result={} gap_ms={}", from, to, result, gap.count()), id_,
      uptimeSeconds());
  e_.log_.Infof("leave: from=%s to=%s result=%s gap=%dms", from, to, result, gap.count());
}

}  // namespace orvane::core
