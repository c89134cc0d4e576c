#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/state.h"
#include "logx/logx.h"
#include "telemetry/lines.h"
#include "telemetry/recorder.h"

namespace orvane::core {

// One try to get a working tunnel: a connect, or a hard recovery. It is
// closed exactly once into an attempt telemetry record; later closes are
// ignored, so the first closer decides the outcome. Changed by one task at
// a time (the connect's, or the holder of the session's operation lock).
struct attempt {
  std::string id;  // 32 lower-case hexadecimal digits
  std::chrono::system_clock::time_point started;
  std::string path = "wg";
  std::string reason = "probe_pick";
  std::optional<telemetry::Endpoint> endpoint;
  std::vector<telemetry::Trace> trace;
  std::int64_t catalogVersion = 0;
  bool refreshed = false;
  std::int64_t retries = 0;  // nodes that answered a knock and gave no handshake
  std::optional<std::chrono::system_clock::time_point> establishedAt;
  std::string networkType;
  bool killSwitch = false;
  bool done = false;

  // The record as it would be written now, without outcome and error fields.
  telemetry::AttemptRecord line() const;
};

attempt newAttempt(std::string networkType, bool killSwitch);

// Closes the attempt into a record for the recorder; nothing when there is
// none or it is closed already. An empty code is written as null.
void finish(telemetry::Recorder& rec, attempt* a, const std::string& outcome,
            const std::string& stage, const std::string& code, const std::string& text);

// What an error of the API client, the catalog or the ordering means as a
// connect's outcome.
struct Classified {
  std::string Outcome;
  std::string Code;
  std::string Text;

  bool operator==(const Classified&) const = default;
};
Classified classify(const base::Error& err);

// The failure a connect reports for an error met at `stage`.
Failure classifiedFailure(const base::Error& err, const std::string& stage);

// "[wg:51820=timeout tls:443=ok]"; "[]" when empty.
std::string traceSummary(const std::vector<telemetry::Trace>& trace);

// An outcome the app observed itself: a fresh attempt, closed at once, with
// no trace and no endpoint.
void recordAppAttempt(telemetry::Recorder& rec, const std::string& networkType,
                      std::int64_t catalogVersion, const std::string& outcome,
                      const std::string& stage, const std::string& code, const std::string& text,
                      bool killSwitch);

// Closes an attempt that an older build parked in "open-attempt.json" and
// removes the file; this service never writes it.
void sweepOpenAttempt(const std::filesystem::path& stateDir, telemetry::Recorder& rec,
                      const logx::Logger& log);

// Closes the attempt a killed service left in its session marker, keeping
// every field as saved.
void recordLostAttempt(telemetry::Recorder& rec, telemetry::AttemptRecord saved);

}  // namespace orvane::core
