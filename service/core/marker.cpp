/*
 * Converts the session marker to and from JSON, and at start-up turns a marker an earlier run left
 * behind into a lost-session report. The attempt is written only when present and read only when
 * present and not null. reportLostSession reads the file and decodes it. It deletes the file
 * unless it belongs to the running session. It logs and records a lost session only when the
 * decoded marker carries a session ID.
 */
#include "core/marker.h"

#include <system_error>

#include "base/file.h"
#include "core/attempt.h"

namespace orvane::core {

using base::Json;

void to_json(Json& j, const marker& m) {
  j = Json::object();
  j["session_id"] = m.SessionID;
  j["started_at"] = m.StartedAt;
  j["last_seen_at"] = m.LastSeenAt;
  j["uptime_sec"] = m.UptimeSec;
  base::putOmitEmpty(j, "include_all_networks", m.IncludeAllNetworks);
  if (m.Attempt) j["attempt"] = *m.Attempt;
}

void from_json(const Json& j, marker& m) {
  base::requireObject(j, "session marker");
  base::readOptional(j, "session_id", m.SessionID);
  base::readInteger(j, "started_at", m.StartedAt);
  base::readInteger(j, "last_seen_at", m.LastSeenAt);
  base::readInteger(j, "uptime_sec", m.UptimeSec);
  base::readOptional(j, "include_all_networks", m.IncludeAllNetworks);
  // A null "attempt" counts as a missing one, so m.Attempt keeps its prior value.
  if (auto it = j.find("attempt"); it != j.end() && !it->is_null()) {
    m.Attempt = it->get<telemetry::AttemptRecord>();
  }
}

void reportLostSession(const std::filesystem::path& stateDir, telemetry::Recorder& rec,
                       const logx::Logger& log, std::int64_t nowUnix, const std::string& running) {
  auto path = stateDir / kMarkerFile;
  auto bytes = base::ReadFile(path);
  if (!bytes) return;
  std::optional<marker> lost;
  if (auto parsed = base::parseJson(*bytes)) {
    if (auto decoded = base::decode<marker>(*parsed)) lost = std::move(*decoded);
  }
  // This check comes before the remove, so this run's own marker survives; a marker that failed to
  // decode never matches and is deleted below.
  if (lost && !running.empty() && lost->SessionID == running) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // Reached only after the file is gone, so a marker without a session ID is dropped with no
  // report.
  if (!lost || lost->SessionID.empty()) return;

  log.Errorf(
      "W2V-174: previous session %s ended without a stop (last seen %ds ago, uptime %ds) → the "
      "holder was killed",
      lost->SessionID, nowUnix - lost->LastSeenAt, lost->UptimeSec);
  rec.Lifecycle("session-lost", "extension",
                "extension_killed last_uptime=" + std::to_string(lost->UptimeSec) + "s",
                lost->SessionID, lost->UptimeSec, lost->IncludeAllNetworks);
  // The open attempt is recorded as lost only after the lifecycle line, and only when the marker
  // held one.
  if (lost->Attempt) recordLostAttempt(rec, std::move(*lost->Attempt));
}

}  // namespace orvane::core
