/*
 * Stamps telemetry records with a line id, a time and the app version, appends them to a Buffer,
 * and uploads the buffered lines in batches through the Uploader given in the options. Each
 * recording method builds or completes one record and appends it, and Attempt and Lifecycle also
 * log a one-line summary. Flush lets one upload run at a time through flushing_, guarded by
 * flushMu_ and signalled by flushEnded_: enterFlush claims the flag, sendAll loops Take, Upload,
 * Remove, and leaveFlush clears the flag and wakes waiters. The buffer itself is only touched
 * outside flushMu_.
 */
#include "telemetry/recorder.h"

#include <utility>

namespace orvane::telemetry {

Recorder::Recorder(Buffer buffer, RecorderOptions options)
    : buffer_(std::move(buffer)), options_(std::move(options)) {}

double Recorder::now() const {
  // With the test clock fixed at 1750000000123 ms this yields 1750000000.123 seconds.
  return UnixSeconds(options_.Now ? options_.Now() : std::chrono::system_clock::now());
}

AttemptRecord Recorder::Attempt(AttemptRecord record) {
  // Only a missing id or a zero time is filled in, so a caller's "l-kept" and 12.5 survive, while
  // AppVersion and OS are always overwritten.
  if (record.LineID.empty()) record.LineID = NewLineID();
  if (record.TS == 0) record.TS = now();
  record.AppVersion = options_.AppVersion;
  record.OS = options_.OS;
  // Appended after stamping, so the buffered line and the returned record carry the same id and
  // time.
  buffer_.Append(record);
  // The attempt id is shortened (a 16-character id logs as its first ten characters and an
  // ellipsis) and the error text is quoted with its inner quotes escaped.
  options_.Log.Infof("attempt %s outcome=%s path=%s reason=%s stage=%s error=%s trace=%d",
                     logx::Short(record.AttemptID), record.Outcome, record.Path,
                     record.PathChoiceReason, record.Stage.value_or(""),
                     logx::Quote(record.ErrorText.value_or("")), record.LadderTrace.size());
  return record;
}

void Recorder::Lifecycle(const std::string& event, const std::string& startedBy,
                         const std::string& reason, const std::string& sessionID,
                         std::int64_t uptimeSec, std::optional<bool> includeAllNetworks) {
  // An explicit value wins; otherwise the callback is asked now, and a missing callback counts as
  // false.
  if (!includeAllNetworks) {
    includeAllNetworks = options_.IncludeAllNetworks && options_.IncludeAllNetworks();
  }
  // Every lifecycle record gets a fresh line id and the current time; callers cannot supply
  // either.
  LifecycleRecord record{.LineID = NewLineID(),
                         .TS = now(),
                         .Event = event,
                         .StartedBy = startedBy,
                         .Reason = reason,
                         .SessionUptimeSec = uptimeSec,
                         .SessionID = sessionID,
                         .AppVersion = options_.AppVersion,
                         .IncludeAllNetworks = *includeAllNetworks};
  buffer_.Append(record);
  options_.Log.Infof("lifecycle %s started_by=%s reason=%s session=%s include_all_networks=%s",
                     logx::OneLine(event), logx::OneLine(startedBy), logx::Quote(reason),
                     logx::Short(sessionID), logx::Flag(record.IncludeAllNetworks));
}

void Recorder::Mem(std::uint64_t footprintBytes, std::uint64_t availableBytes,
                   std::int64_t uptimeSec, std::uint64_t rxBytes, std::uint64_t txBytes,
                   const std::string& sessionID) {
  // Unlike Attempt and Lifecycle, memory samples are buffered without a log line.
  buffer_.Append(MemRecord{.LineID = NewLineID(),
                           .TS = now(),
                           .FootprintBytes = footprintBytes,
                           .AvailableBytes = availableBytes,
                           .SessionUptimeSec = uptimeSec,
                           .RxBytes = rxBytes,
                           .TxBytes = txBytes,
                           .SessionID = sessionID,
                           .AppVersion = options_.AppVersion});
}

void Recorder::Logf(const std::string& name, std::map<std::string, std::string> params) {
  buffer_.Append(
      LogRecord{.LineID = NewLineID(), .TS = now(), .Name = name, .Params = std::move(params)});
}

FlushResult Recorder::Flush(const base::Context& ctx) {
  // Without an uploader nothing is taken from the buffer and the flush slot is never claimed, so
  // Sent stays 0.
  if (!options_.Upload) return {};
  // enterFlush fails only when the context ended while another flush held the slot; the result
  // then has Sent 0 and no error.
  if (!enterFlush(ctx)) {
    options_.Log.Infof("another telemetry upload is still running; this one sent nothing");
    return {};
  }
  auto result = sendAll(ctx);
  // sendAll reports a failed upload in its result rather than leaving early, so the slot is
  // released on the error path too.
  leaveFlush();
  return result;
}

FlushResult Recorder::sendAll(const base::Context& ctx) {
  FlushResult result;
  for (;;) {
    // Take hands out up to kBatchSize lines without removing them; they leave the buffer only
    // through Remove after the upload is accepted.
    auto batch = buffer_.Take(kBatchSize);
    if (batch.empty()) return result;
    // Each upload gets a new "b-" id, so lines retried after a refusal arrive under a different
    // batch id.
    auto accepted = options_.Upload(ctx, "b-" + NewUUID(), batch);
    // On refusal the batch stays buffered and batches sent earlier stay counted: with 1200 lines
    // and the second batch refused, Sent is 500 and 700 lines remain.
    if (!accepted) {
      options_.Log.Warnf("telemetry upload failed, %d lines stay buffered: %s", batch.size(),
                         accepted.error().text());
      result.Error = accepted.error();
      return result;
    }
    // Only the lines of this batch are removed, so records appended while it was uploading stay
    // for the next flush.
    buffer_.Remove(batch);
    options_.Log.Infof("telemetry: sent %d lines, server accepted %d", batch.size(), *accepted);
    result.Sent += batch.size();
    // A short batch ends the loop without another Take; a full one always leads to one more Take,
    // e.g. 1000 lines give two batches of 500 and then an empty Take.
    if (batch.size() < kBatchSize) return result;
  }
}

bool Recorder::enterFlush(const base::Context& ctx) {
  // Registered before taking flushMu_: a context that is already cancelled
  // runs the callback at once, and the callback takes flushMu_ itself.
  auto wake = ctx.onCancel([this] {
    std::lock_guard lock(flushMu_);
    flushEnded_.notify_all();
  });
  std::unique_lock lock(flushMu_);
  auto deadline = ctx.deadline();
  // notify_all wakes every waiter but only the first to relock finds flushing_ false and sets it;
  // the others see it true again and keep waiting.
  while (flushing_ && !ctx.done()) {
    if (deadline) {
      // With a deadline the wait ends on its own once the time passes, so a timed-out context does
      // not depend on the cancel callback to wake it.
      flushEnded_.wait_until(lock, *deadline);
    } else {
      flushEnded_.wait(lock);
    }
  }
  // If the slot came free, it is taken even when the context is also done; false only when another
  // flush still holds it.
  if (flushing_) return false;
  flushing_ = true;
  return true;
}

void Recorder::leaveFlush() {
  {
    std::lock_guard lock(flushMu_);
    flushing_ = false;
  }
  // Notified after releasing the lock; waiters recheck flushing_ under flushMu_, so the order
  // costs nothing.
  flushEnded_.notify_all();
}

}  // namespace orvane::telemetry
