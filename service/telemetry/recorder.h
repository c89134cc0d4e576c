#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logx/logx.h"
#include "telemetry/buffer.h"
#include "telemetry/lines.h"

namespace orvane::telemetry {

// Records per upload; a shorter batch means the buffer has been emptied.
inline constexpr std::size_t kBatchSize = 500;

// Sends one batch: the batch id and the lines as they are buffered (each a
// JSON object). Gives the number the API accepted.
using Uploader = std::function<base::Result<std::int64_t>(
    const base::Context&, const std::string& batchID, const std::vector<std::string>& lines)>;

struct RecorderOptions {
  std::string AppVersion{};
  std::string OS{};
  std::function<SystemTime()> Now{};           // the system clock when absent
  logx::Logger Log{};                          // prefixed "telemetry" by the caller
  std::function<bool()> IncludeAllNetworks{};  // false when absent
  Uploader Upload{};                           // nothing is ever sent without it
};

struct FlushResult {
  std::size_t Sent = 0;                // lines uploaded and removed, over all batches
  std::optional<base::Error> Error{};  // the upload that failed; its lines stay buffered
};

// Stamps records and buffers them, and uploads the buffer in batches.
// Recording never fails toward its caller: a record that cannot be kept is
// dropped with a warning. Safe to use from any thread.
class Recorder {
 public:
  Recorder(Buffer buffer, RecorderOptions options);

  // Completes the engine's record (kind, line id and time when missing, app
  // version, OS), buffers it and hands it back.
  AttemptRecord Attempt(AttemptRecord record);

  // A negative uptime means none. `includeAllNetworks` stands in for the
  // current flag, for a record about an earlier run.
  void Lifecycle(const std::string& event, const std::string& startedBy, const std::string& reason,
                 const std::string& sessionID, std::int64_t uptimeSec,
                 std::optional<bool> includeAllNetworks = std::nullopt);

  void Mem(std::uint64_t footprintBytes, std::uint64_t availableBytes, std::int64_t uptimeSec,
           std::uint64_t rxBytes, std::uint64_t txBytes, const std::string& sessionID);

  void Logf(const std::string& name, std::map<std::string, std::string> params);

  // Uploads the buffer in batches of kBatchSize and removes what was sent.
  // One flush runs at a time, so no line is sent twice: a second caller
  // waits for the running one and then flushes what is left, or gives 0
  // when its context ends while it waits.
  FlushResult Flush(const base::Context& ctx);

 private:
  double now() const;
  // Waits until no other flush runs and marks one running; false when the
  // context ended first.
  bool enterFlush(const base::Context& ctx);
  void leaveFlush();
  FlushResult sendAll(const base::Context& ctx);

  Buffer buffer_;
  const RecorderOptions options_;

  // Guards flushing_; flushEnded_ wakes callers waiting for their turn.
  // Never held while uploading or touching the buffer.
  std::mutex flushMu_;
  std::condition_variable flushEnded_;
  bool flushing_ = false;
};

}  // namespace orvane::telemetry
