#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace orvane::core {

// Phases of the published state.
inline constexpr const char* kPhaseIdle = "idle";
inline constexpr const char* kPhaseCatalog = "catalog";
inline constexpr const char* kPhaseAccess = "access";
inline constexpr const char* kPhaseKnocking = "knocking";
inline constexpr const char* kPhaseStarting = "starting";
inline constexpr const char* kPhaseVerifying = "verifying";
inline constexpr const char* kPhaseConnected = "connected";
inline constexpr const char* kPhaseRecovering = "recovering";
inline constexpr const char* kPhaseFailed = "failed";

// Why a connect failed or a session died. It is also the error value of a
// failed connect, found with Error::as<Failure>().
struct Failure {
  std::string Outcome;
  std::string Stage;
  std::string Code;
  std::string Text;
  std::string AttemptID;

  // "<outcome> at <stage>: <text>"
  std::string message() const;
  base::Error toError() const;

  bool operator==(const Failure&) const = default;
};

// The published connection state; times are whole Unix seconds.
struct State {
  std::string Phase;
  std::string Country;
  std::string NodeID;
  std::string City;
  std::string Via;
  std::string Path;
  std::int64_t Port = 0;
  std::string AttemptID;
  std::int64_t ConnectedAt = 0;
  std::int64_t TariffClass = 0;
  std::optional<core::Failure> Failure;
  std::int64_t UpdatedAt = 0;

  bool operator==(const State&) const = default;
};

// Whole seconds since the Unix epoch, as the state and the session files
// count time.
inline std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The failure stage a phase stands for.
std::string Phase2Stage(std::string_view phase);

// One connect request.
struct Request {
  std::string Country;
  std::string EntryCountry;
  bool KillSwitch = false;
  bool IncludeAllNetworks = false;
  std::string StartedBy;
  bool OnlyTLS = false;

  bool IsChain() const { return !EntryCountry.empty(); }
  bool operator==(const Request&) const = default;
};

void to_json(base::Json& j, const Failure& f);
void from_json(const base::Json& j, Failure& f);
void to_json(base::Json& j, const State& s);
void from_json(const base::Json& j, State& s);
void to_json(base::Json& j, const Request& r);
void from_json(const base::Json& j, Request& r);

}  // namespace orvane::core
