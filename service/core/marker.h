#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "logx/logx.h"
#include "telemetry/lines.h"
#include "telemetry/recorder.h"

namespace orvane::core {

// "session.json": present while a session runs, so that the next run can
// tell that this one ended without a stop.
struct marker {
  std::string SessionID;
  std::int64_t StartedAt = 0;   // Unix seconds
  std::int64_t LastSeenAt = 0;  // Unix seconds, when the marker was written
  std::int64_t UptimeSec = 0;
  bool IncludeAllNetworks = false;
  std::optional<telemetry::AttemptRecord> Attempt;  // the open attempt, without an outcome
};

void to_json(base::Json& j, const marker& m);
void from_json(const base::Json& j, marker& m);

inline constexpr const char* kMarkerFile = "session.json";

// Reports a marker an earlier run left behind as a lost session, and
// removes it; a marker that does not decode is removed without a report.
// The marker of `running`, the session this run holds, is left alone.
void reportLostSession(const std::filesystem::path& stateDir, telemetry::Recorder& rec,
                       const logx::Logger& log, std::int64_t nowUnix, const std::string& running);

}  // namespace orvane::core
