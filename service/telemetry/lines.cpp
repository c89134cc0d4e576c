/*
 * Turns telemetry records into JSON objects with a fixed key order, reads attempt records back,
 * and makes the random ids and timestamps that records carry. Each writer starts from an empty
 * object and assigns keys one by one, so the output follows the order of assignment. Empty
 * optionals become null rather than missing keys, and a few fields follow their own rules for null
 * or omission. Readers tolerate absent keys, and a value of the wrong type makes decoding fail.
 */
#include "telemetry/lines.h"

#include "base/crypto.h"
#include "base/encoding.h"

namespace orvane::telemetry {

namespace {

template <class T>
base::Json nullable(const std::optional<T>& value) {
  // The key is always present; an empty optional is written as null.
  return value ? base::Json(*value) : base::Json(nullptr);
}

base::Json nullIfEmpty(const std::string& text) {
  // Lifecycle texts use this, so "" is written as null.
  return text.empty() ? base::Json(nullptr) : base::Json(text);
}

// A key that is absent or null leaves the optional empty.
template <class T>
void readNullable(const base::Json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  // Any other value must convert to T; a wrong type makes get fail, as with
  // "established_at":"soon".
  if (it == j.end() || it->is_null()) {
    out.reset();
  } else {
    out = it->get<T>();
  }
}

}  // namespace

// Each byte gives two hex digits, so randomHex(16) has 32.
std::string randomHex(std::size_t n) { return base::HexEncode(base::RandomBytes(n)); }

std::string NewUUID() {
  auto bytes = base::RandomBytes(16);
  // The 13th hex digit is therefore always 4 and the 17th is 8, 9, a or b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10
  auto hex = base::HexEncode(bytes);
  // The 32 hex digits are split into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string NewLineID() { return "l-" + NewUUID(); }

double UnixSeconds(SystemTime t) {
  // duration_cast truncates, so 123.999999 ms past a second becomes .123, never .124.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return static_cast<double>(millis) / 1000;
}

void to_json(base::Json& j, const Trace& t) {
  j = base::Json::object();
  j["node_id"] = t.NodeID;
  j["port"] = t.Port;
  j["path"] = t.Path;
  // Transport is left out when empty here, while the Endpoint form below always writes it.
  base::putOmitEmpty(j, "transport", t.Transport);
  j["result"] = t.Result;
}

void to_json(base::Json& j, const telemetry::Endpoint& e) {
  // The test expects the keys in the listed order: node_id, port, transport, path.
  j = base::Json{
      {"node_id", e.NodeID}, {"port", e.Port}, {"transport", e.Transport}, {"path", e.Path}};
}

void to_json(base::Json& j, const AttemptRecord& r) {
  j = base::Json::object();
  j["kind"] = "attempt";
  j["line_id"] = r.LineID;
  j["attempt_id"] = r.AttemptID;
  j["ts"] = r.TS;
  j["path"] = r.Path;
  j["path_choice_reason"] = r.PathChoiceReason;
  j["endpoint"] = nullable(r.Endpoint);
  j["outcome"] = r.Outcome;
  // ladder_trace is always an array, and it is empty when no rung was recorded.
  j["ladder_trace"] = base::Json::array();
  for (const auto& t : r.LadderTrace) j["ladder_trace"].push_back(t);
  j["catalog_version"] = r.CatalogVersion;
  j["refreshed_catalog_and_retried"] = r.RefreshedCatalogAndRetried;
  j["handshake_retries"] = r.HandshakeRetries;
  j["established_at"] = nullable(r.EstablishedAt);
  j["alive_60s"] = nullable(r.Alive60s);
  j["network_type"] = r.NetworkType;
  j["app_version"] = r.AppVersion;
  j["os"] = r.OS;
  j["stage"] = nullable(r.Stage);
  j["error_code"] = nullable(r.ErrorCode);
  // An ErrorText holding "" is written as ""; only an empty optional gives null.
  j["error_text"] = nullable(r.ErrorText);
  j["kill_switch"] = r.KillSwitch;
  j["stealth"] = r.Stealth;
}

void to_json(base::Json& j, const LifecycleRecord& r) {
  j = base::Json::object();
  j["kind"] = "lifecycle";
  j["line_id"] = r.LineID;
  j["ts"] = r.TS;
  j["event"] = r.Event;
  j["started_by"] = nullIfEmpty(r.StartedBy);
  j["reason"] = nullIfEmpty(r.Reason);
  // The default -1, or any negative uptime, becomes null, while 0 is written as 0.
  j["session_uptime_sec"] =
      r.SessionUptimeSec < 0 ? base::Json(nullptr) : base::Json(r.SessionUptimeSec);
  // Unlike started_by and reason, an empty session_id is left out entirely.
  base::putOmitEmpty(j, "session_id", r.SessionID);
  j["app_version"] = r.AppVersion;
  j["include_all_networks"] = r.IncludeAllNetworks;
}

void to_json(base::Json& j, const MemRecord& r) {
  j = base::Json::object();
  j["kind"] = "mem";
  j["line_id"] = r.LineID;
  j["ts"] = r.TS;
  j["footprint_bytes"] = r.FootprintBytes;
  j["available_bytes"] = r.AvailableBytes;
  j["session_uptime_sec"] = r.SessionUptimeSec;
  j["rx_bytes"] = r.RxBytes;
  j["tx_bytes"] = r.TxBytes;
  j["session_id"] = r.SessionID;
  j["app_version"] = r.AppVersion;
}

void to_json(base::Json& j, const LogRecord& r) {
  j = base::Json::object();
  j["kind"] = "log";
  j["line_id"] = r.LineID;
  j["ts"] = r.TS;
  j["name"] = r.Name;
  j["params"] = base::Json::object();
  // Params are copied in map order, so their keys come out sorted.
  for (const auto& [key, value] : r.Params) j["params"][key] = value;
}

void from_json(const base::Json& j, Trace& t) {
  // A value that is not an object fails before any key is read.
  base::requireObject(j, "trace entry");
  base::readOptional(j, "node_id", t.NodeID);
  base::readOptional(j, "port", t.Port);
  base::readOptional(j, "path", t.Path);
  base::readOptional(j, "transport", t.Transport);
  base::readOptional(j, "result", t.Result);
}

void from_json(const base::Json& j, telemetry::Endpoint& e) {
  base::requireObject(j, "endpoint");
  base::readOptional(j, "node_id", e.NodeID);
  base::readOptional(j, "port", e.Port);
  base::readOptional(j, "transport", e.Transport);
  base::readOptional(j, "path", e.Path);
}

void from_json(const base::Json& j, AttemptRecord& r) {
  base::requireObject(j, "attempt record");
  base::readOptional(j, "line_id", r.LineID);
  base::readOptional(j, "attempt_id", r.AttemptID);
  base::readOptional(j, "ts", r.TS);
  base::readOptional(j, "path", r.Path);
  base::readOptional(j, "path_choice_reason", r.PathChoiceReason);
  // A null or absent endpoint clears the optional.
  readNullable(j, "endpoint", r.Endpoint);
  base::readOptional(j, "outcome", r.Outcome);
  base::readOptional(j, "ladder_trace", r.LadderTrace);
  base::readOptional(j, "catalog_version", r.CatalogVersion);
  base::readOptional(j, "refreshed_catalog_and_retried", r.RefreshedCatalogAndRetried);
  base::readOptional(j, "handshake_retries", r.HandshakeRetries);
  readNullable(j, "established_at", r.EstablishedAt);
  readNullable(j, "alive_60s", r.Alive60s);
  base::readOptional(j, "network_type", r.NetworkType);
  base::readOptional(j, "app_version", r.AppVersion);
  base::readOptional(j, "os", r.OS);
  readNullable(j, "stage", r.Stage);
  readNullable(j, "error_code", r.ErrorCode);
  readNullable(j, "error_text", r.ErrorText);
  base::readOptional(j, "kill_switch", r.KillSwitch);
  base::readOptional(j, "stealth", r.Stealth);
}

}  // namespace orvane::telemetry
