/*
 * Converts the published connection state, the failure record and a connect request to and from
 * JSON, and turns a failure into an error value. The writers always emit a few keys and drop the
 * rest when empty; the tests check that the order of assignments is the order of keys in the
 * output. The readers demand an object, keep defaults for absent keys and ignore unknown ones.
 */
#include "core/state.h"

namespace orvane::core {

using base::Json;
using base::putOmitEmpty;
using base::readInteger;
using base::readOptional;
using base::requireObject;

// Code and AttemptID are left out, so {"C_CANCELLED","handshake","","user","abc"} reads
// "C_CANCELLED at handshake: user".
std::string Failure::message() const { return Outcome + " at " + Stage + ": " + Text; }

// The error carries the Failure itself, so as<Failure>() still finds it after the error is wrapped
// with more context.
base::Error Failure::toError() const { return base::Error::of(*this, message()); }

// Every other phase falls back to "handshake", including knocking, verifying and the empty string;
// "starting" maps to "start", not to its own name.
std::string Phase2Stage(std::string_view phase) {
  if (phase == kPhaseAccess) return "access";
  if (phase == kPhaseCatalog) return "catalog";
  if (phase == kPhaseStarting) return "start";
  return "handshake";
}

void to_json(Json& j, const Failure& f) {
  j = Json::object();
  // outcome and stage are written even when empty; the three fields below vanish when empty.
  j["outcome"] = f.Outcome;
  j["stage"] = f.Stage;
  putOmitEmpty(j, "code", f.Code);
  putOmitEmpty(j, "text", f.Text);
  putOmitEmpty(j, "attempt_id", f.AttemptID);
}

void from_json(const Json& j, Failure& f) {
  requireObject(j, "failure");
  readOptional(j, "outcome", f.Outcome);
  readOptional(j, "stage", f.Stage);
  readOptional(j, "code", f.Code);
  readOptional(j, "text", f.Text);
  readOptional(j, "attempt_id", f.AttemptID);
}

void to_json(Json& j, const State& s) {
  j = Json::object();
  j["phase"] = s.Phase;
  putOmitEmpty(j, "country", s.Country);
  putOmitEmpty(j, "node_id", s.NodeID);
  putOmitEmpty(j, "city", s.City);
  putOmitEmpty(j, "via", s.Via);
  putOmitEmpty(j, "path", s.Path);
  putOmitEmpty(j, "port", s.Port);
  putOmitEmpty(j, "attempt_id", s.AttemptID);
  putOmitEmpty(j, "connected_at", s.ConnectedAt);
  putOmitEmpty(j, "tariff_class", s.TariffClass);
  // The failure object is nested only when present; from_json treats a null one as absent.
  if (s.Failure) j["failure"] = *s.Failure;
  // updated_at is always written, even at 0.
  j["updated_at"] = s.UpdatedAt;
}

void from_json(const Json& j, State& s) {
  requireObject(j, "state");
  readOptional(j, "phase", s.Phase);
  readOptional(j, "country", s.Country);
  readOptional(j, "node_id", s.NodeID);
  readOptional(j, "city", s.City);
  readOptional(j, "via", s.Via);
  readOptional(j, "path", s.Path);
  readInteger(j, "port", s.Port);
  readOptional(j, "attempt_id", s.AttemptID);
  readInteger(j, "connected_at", s.ConnectedAt);
  readInteger(j, "tariff_class", s.TariffClass);
  // A missing or null failure leaves s.Failure as it was rather than clearing it.
  if (auto it = j.find("failure"); it != j.end() && !it->is_null()) s.Failure = it->get<Failure>();
  readInteger(j, "updated_at", s.UpdatedAt);
}

void to_json(Json& j, const Request& r) {
  j = Json::object();
  j["country"] = r.Country;
  putOmitEmpty(j, "entry_country", r.EntryCountry);
  // kill_switch and started_by are always written, while include_all_networks and only_tls are
  // dropped when false.
  j["kill_switch"] = r.KillSwitch;
  putOmitEmpty(j, "include_all_networks", r.IncludeAllNetworks);
  j["started_by"] = r.StartedBy;
  putOmitEmpty(j, "only_tls", r.OnlyTLS);
}

void from_json(const Json& j, Request& r) {
  requireObject(j, "request");
  readOptional(j, "country", r.Country);
  readOptional(j, "entry_country", r.EntryCountry);
  readOptional(j, "kill_switch", r.KillSwitch);
  readOptional(j, "include_all_networks", r.IncludeAllNetworks);
  readOptional(j, "started_by", r.StartedBy);
  readOptional(j, "only_tls", r.OnlyTLS);
}

}  // namespace orvane::core
