#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace orvane::telemetry {

using SystemTime = std::chrono::system_clock::time_point;

// `n` bytes of cryptographic randomness as 2n lower-case hexadecimal digits.
std::string randomHex(std::size_t n);

// A version-4 random UUID, lower-case, in 8-4-4-4-12 groups.
std::string NewUUID();

// "l-" and a new UUID: the identity of one buffered line.
std::string NewLineID();

// Unix seconds with millisecond precision, as every record carries time.
double UnixSeconds(SystemTime t);

// One rung of a ladder round as attempts report it.
struct Trace {
  std::string NodeID{};
  std::int64_t Port = 0;
  std::string Path{};
  std::string Transport{};  // left out when empty
  std::string Result{};
};

// Where an attempt went: the adopted node, or the last rung tried.
struct Endpoint {
  std::string NodeID{};
  std::int64_t Port = 0;
  std::string Transport{};
  std::string Path{};
};

// One connect attempt. The engine fills it; the recorder adds the kind, the
// line id and time when missing, the app version and the OS.
struct AttemptRecord {
  std::string LineID{};
  std::string AttemptID{};
  double TS = 0;
  std::string Path{};
  std::string PathChoiceReason{};
  std::optional<telemetry::Endpoint> Endpoint{};
  std::string Outcome{};
  std::vector<Trace> LadderTrace{};
  std::int64_t CatalogVersion = 0;
  bool RefreshedCatalogAndRetried = false;
  std::int64_t HandshakeRetries = 0;
  std::optional<double> EstablishedAt{};
  std::optional<bool> Alive60s{};
  std::string NetworkType{};
  std::string AppVersion{};
  std::string OS{};
  std::optional<std::string> Stage{};
  std::optional<std::string> ErrorCode{};
  std::optional<std::string> ErrorText{};
  bool KillSwitch = false;
  bool Stealth = false;
};

// A session lifecycle event. Empty texts are written as null, a negative
// uptime as null, an empty session id not at all.
struct LifecycleRecord {
  std::string LineID{};
  double TS = 0;
  std::string Event{};
  std::string StartedBy{};
  std::string Reason{};
  std::int64_t SessionUptimeSec = -1;
  std::string SessionID{};
  std::string AppVersion{};
  bool IncludeAllNetworks = false;
};

// A memory and traffic sample of a running session.
struct MemRecord {
  std::string LineID{};
  double TS = 0;
  std::uint64_t FootprintBytes = 0;
  std::uint64_t AvailableBytes = 0;
  std::int64_t SessionUptimeSec = 0;
  std::uint64_t RxBytes = 0;
  std::uint64_t TxBytes = 0;
  std::string SessionID{};
  std::string AppVersion{};
};

// A named event with text parameters.
struct LogRecord {
  std::string LineID{};
  double TS = 0;
  std::string Name{};
  std::map<std::string, std::string> Params{};
};

// Records are written with "kind", "line_id" and "ts" first and the other
// keys in a fixed order, which the API and support tools rely on.
void to_json(base::Json& j, const Trace& t);
void to_json(base::Json& j, const telemetry::Endpoint& e);
void to_json(base::Json& j, const AttemptRecord& r);
void to_json(base::Json& j, const LifecycleRecord& r);
void to_json(base::Json& j, const MemRecord& r);
void to_json(base::Json& j, const LogRecord& r);

// Attempt records come back from files that outlive a build (the session
// marker, attempts left by older builds); absent keys keep their defaults.
// Throws like the JSON library; use base::decode.
void from_json(const base::Json& j, Trace& t);
void from_json(const base::Json& j, telemetry::Endpoint& e);
void from_json(const base::Json& j, AttemptRecord& r);

}  // namespace orvane::telemetry
