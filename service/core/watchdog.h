#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logx/logx.h"

namespace orvane::core {

using WallTime = std::chrono::system_clock::time_point;

// The watchdog's judgement of a running tunnel, kept apart from the session
// so that its rules can be driven through minutes of ticks at any pace: it
// reads only what it is given, "now" included.
namespace watchdog {

using namespace std::chrono_literals;
inline constexpr auto kTick = 5s;
inline constexpr auto kGap = 4 * kTick;  // a longer pause between ticks was a sleep
inline constexpr auto kGrace = 12s;
inline constexpr auto kHealthyAge = 150s;
inline constexpr auto kSuspicionEvery = 120s;
inline constexpr auto kStaleAge = 180s;
inline constexpr auto kRecoverEvery = 20s;
inline constexpr int kSoftBeforeHard = 2;
inline constexpr auto kNoHandshakeAge = 300s;
inline constexpr auto kNoHandshakeEvery = 60s;
inline constexpr auto kDeathAfter = 300s;
inline constexpr auto kAliveAfter = 60s;

}  // namespace watchdog

// The watchdog's counters for one session; all guarded by the session's
// lock. Zero times mean "never".
struct watch {
  WallTime lastTick{};
  std::uint64_t lastRx = 0;
  std::uint64_t lastTx = 0;
  WallTime graceUntil{};
  WallTime staleSince{};
  int soft = 0;
  WallTime lastRecover{};
  WallTime lastCatalog{};
  bool hardRunning = false;
  WallTime lastHard{};
  std::string forceHard;
  WallTime hsSeen{};
  std::uint64_t txMark = 0;
  WallTime wokeAt{};
  bool idleNoted = false;

  // Restarts the clocks after a sleep or a gap; the summary for the log.
  std::string rebase(WallTime handshake, std::uint64_t rx, std::uint64_t tx, WallTime now);
};

// What one tick reads from the tunnel and the platform.
struct tickReading {
  WallTime now;
  WallTime handshake{};  // zero: no handshake yet
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  bool offline = false;
  std::string nodeID{};
  std::string path{};
};

// What a tick decided, to be carried out in order once the lock is gone.
struct tickAction {
  enum class Kind {
    Log,                // `text` at `level`
    PublishRecovering,  // phase "recovering"
    PublishHealthy,     // phase "connected", when the phase is "recovering"
    Wake,               // the wake handling, `text` its reason
    CatalogCheck,       // the catalog check, `text` its reason
    SoftRecover,        // soft recovery number `n`, `text` its lifecycle reason
    HardRecover,        // `text` its reason
    Die,                // `text` its reason
  };
  Kind kind;
  std::string text{};
  logx::Level level = logx::kInfo;
  int n = 0;

  bool operator==(const tickAction&) const = default;
};

// Whether a wake renews the handshake: only one older than the stale age
// needs it; without a handshake the tunnel's own tries go on.
bool renewAfterWake(WallTime handshake, WallTime now);

// One watchdog tick: judges the reading against the counters, updates them
// and says what to do.
std::vector<tickAction> judgeTick(watch& w, const tickReading& r);

}  // namespace orvane::core
