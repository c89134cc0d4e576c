/*
 * Builds, closes and classifies connect attempts for telemetry. newAttempt stamps a random id and
 * a start time, and the caller fills path, trace, endpoint and counters as the connect proceeds.
 * finish snapshots the attempt with line(), adds the outcome fields through closeRecord and hands
 * the record to the recorder; the done flag makes only the first close count. classify maps
 * API-client, catalog and ordering errors to an outcome, code and text, which classifiedFailure
 * packages with a stage. sweepOpenAttempt and recordLostAttempt close records that an earlier run
 * left behind.
 */
#include "core/attempt.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "contract/envelope.h"
#include "hub/errors.h"

namespace orvane::core {

namespace {

constexpr const char* kOpenAttemptFile = "open-attempt.json";

// "OK" sets alive_60s true and leaves stage, code and text unset. Any other outcome sets stage and
// text, and sets the code only when non-empty, so an empty code stays null. alive_60s becomes
// false only if a tunnel was established; otherwise it stays null.
void closeRecord(telemetry::AttemptRecord& r, const std::string& outcome, const std::string& stage,
                 const std::string& code, const std::string& text) {
  r.Outcome = outcome;
  if (outcome == "OK") {
    r.Alive60s = true;
    return;
  }
  r.Stage = stage;
  r.ErrorText = text;
  if (!code.empty()) r.ErrorCode = code;
  if (r.EstablishedAt) r.Alive60s = false;
}

}  // namespace

attempt newAttempt(std::string networkType, bool killSwitch) {
  attempt a;
  a.id = telemetry::randomHex(16);
  a.started = std::chrono::system_clock::now();
  a.networkType = std::move(networkType);
  a.killSwitch = killSwitch;
  return a;
}

telemetry::AttemptRecord attempt::line() const {
  telemetry::AttemptRecord r;
  r.AttemptID = id;
  r.Path = path;
  r.PathChoiceReason = reason;
  r.Endpoint = endpoint;
  r.LadderTrace = trace;
  r.CatalogVersion = catalogVersion;
  r.RefreshedCatalogAndRetried = refreshed;
  r.HandshakeRetries = retries;
  // Written as Unix seconds with a fraction; for example, 1700000000123 ms becomes 1700000000.123.
  if (establishedAt) r.EstablishedAt = telemetry::UnixSeconds(*establishedAt);
  r.NetworkType = networkType;
  r.KillSwitch = killSwitch;
  r.Stealth = false;
  return r;
}

void finish(telemetry::Recorder& rec, attempt* a, const std::string& outcome,
            const std::string& stage, const std::string& code, const std::string& text) {
  // done is set before the record is written, so a later finish with another outcome returns here.
  if (a == nullptr || a->done) return;
  a->done = true;
  auto r = a->line();
  closeRecord(r, outcome, stage, code, text);
  rec.Attempt(std::move(r));
}

Classified classify(const base::Error& err) {
  // Checked through wraps (a wrapped skew still matches). The count truncates toward zero: 1900 ms
  // gives "off by 1s", and -3600 s gives "-3600s".
  if (const auto* skew = err.as<hub::ClockSkewError>()) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(skew->Skew).count();
    return {"C_CLOCK_SKEW", "C_CLOCK_SKEW", fmt::format("device clock is off by {}s", seconds)};
  }
  if (err.as<hub::TransportError>()) {
    // No code, so finish writes error_code as null.
    return {"A_API_UNREACHABLE", "", "API unreachable by every base URL and address"};
  }
  if (const auto* api = err.as<hub::APIError>()) {
    // 401 means authentication failed; 402 and 403 mean access denied. Any other status keeps the
    // status in the text, for example "HTTP 429 detail 429".
    if (api->Status == 401) return {"A_AUTH_FAILED", api->Code, api->Detail};
    if (api->Status == 402 || api->Status == 403)
      return {"A_ACCESS_DENIED", api->Code, api->Detail};
    return {"A_HTTP_ERROR", api->Code, fmt::format("HTTP {} {}", api->Status, api->Detail)};
  }
  if (const auto* refused = err.as<contract::CatalogError>()) {
    // The code is the rejection reason with a prefix, for example "CATALOG_expired".
    return {"A_CATALOG_INVALID", "CATALOG_" + refused->Reason, refused->Detail};
  }
  if (err.as<hub::NoTenantKey>()) {
    return {"C_CONFIG_INVALID", "NO_TENANT_KEY", "this build carries no tenant key"};
  }
  if (err.as<catalog::NoNode>()) {
    return {"C_CONFIG_INVALID", "NO_NODE", "the catalog has no node for this country"};
  }
  if (err.as<catalog::NoChain>()) {
    return {"C_CONFIG_INVALID", "NO_CHAIN", "the catalog allows no chain between these countries"};
  }
  // Any other error keeps its own text and has no code.
  return {"X_UNKNOWN", "", err.text()};
}

Failure classifiedFailure(const base::Error& err, const std::string& stage) {
  auto c = classify(err);
  Failure f;
  f.Outcome = c.Outcome;
  f.Stage = stage;
  f.Code = c.Code;
  f.Text = c.Text;
  return f;
}

// Builds "path:port=result" items joined by one space inside brackets, for example
// "[wg:51820=timeout tls:443=ok]", or "[]" for an empty trace.
std::string traceSummary(const std::vector<telemetry::Trace>& trace) {
  std::string out = "[";
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (i > 0) out += " ";
    out += fmt::format("{}:{}={}", trace[i].Path, trace[i].Port, trace[i].Result);
  }
  return out + "]";
}

void recordAppAttempt(telemetry::Recorder& rec, const std::string& networkType,
                      std::int64_t catalogVersion, const std::string& outcome,
                      const std::string& stage, const std::string& code, const std::string& text,
                      bool killSwitch) {
  // The fresh attempt is not done, so finish always writes exactly one record, with default path
  // and reason and an empty trace.
  auto a = newAttempt(networkType, killSwitch);
  a.catalogVersion = catalogVersion;
  finish(rec, &a, outcome, stage, code, text);
}

void sweepOpenAttempt(const std::filesystem::path& stateDir, telemetry::Recorder& rec,
                      const logx::Logger& log) {
  auto path = stateDir / kOpenAttemptFile;
  auto text = base::ReadFile(path);
  // A missing file means nothing to close. The file is removed before decoding, so a file that
  // does not decode is also gone and is not read again.
  if (!text) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  auto parked = base::decodeText<telemetry::AttemptRecord>(*text);
  if (!parked) return;
  log.Warnf(
      "W2V-174: an attempt parked by an older build for its IKEv2 fallback → closing it as "
      "C_APP_KILLED");
  auto r = std::move(*parked);
  // The parked attempt is rewritten as a wg "probe_pick" attempt killed at handshake. Its id,
  // catalog version and other saved fields are kept.
  r.Path = "wg";
  r.PathChoiceReason = "probe_pick";
  r.Outcome = "C_APP_KILLED";
  r.Stage = "handshake";
  r.ErrorText = "the app was updated before the attempt was closed";
  // The recorder gives it a line id and time of its own.
  r.LineID.clear();
  r.TS = 0;
  rec.Attempt(std::move(r));
}

void recordLostAttempt(telemetry::Recorder& rec, telemetry::AttemptRecord saved) {
  // Only outcome, stage and error text are overwritten; everything else, including line id and
  // time, goes to the recorder as saved.
  saved.Outcome = "S_EXTENSION_KILLED";
  saved.Stage = "handshake";
  saved.ErrorText = "holder killed without a stop record";
  rec.Attempt(std::move(saved));
}

}  // namespace orvane::core
