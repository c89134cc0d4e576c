/*
 * Holds the control socket's command table: each name maps to a `reading` check, which says
 * whether any local user may make the call with those arguments, and a `run` function that carries
 * it out on the host. Arguments arrive as JSON; null means all defaults, anything else is decoded
 * by a per-command from_json that requires an object. Texts from the caller pass through
 * logx::OneLine before they reach the engine or its log. A reply is a Json value, nullopt for
 * commands without one, or an error.
 */
#include "cmd/orvanesvc/commands.h"

#include <map>
#include <string_view>

#include "cmd/orvanesvc/host.h"
#include "kit/kit.h"
#include "wireguard/version.h"

namespace orvane::svc {

namespace {

using base::Json;
using Reply = base::Result<std::optional<Json>>;

// Arguments of the commands that take some; absent or null arguments are
// all defaults, unknown keys are ignored.
struct catalogArgs {
  // 0 only reads the catalog; 1 refreshes it first; 2 or more also refreshes, passing true to
  // RefreshCatalog.
  std::int64_t refresh = 0;
};
void from_json(const Json& j, catalogArgs& a) {
  base::requireObject(j, "args");
  base::readInteger(j, "refresh", a.refresh);
}

struct noteArgs {
  std::string name;
  std::map<std::string, std::string> params;
};
void from_json(const Json& j, noteArgs& a) {
  base::requireObject(j, "args");
  base::readOptional(j, "name", a.name);
  base::readOptional(j, "params", a.params);
}

struct logTailArgs {
  std::int64_t max = 0;
};
void from_json(const Json& j, logTailArgs& a) {
  base::requireObject(j, "args");
  base::readInteger(j, "max", a.max);
}

struct appAttemptArgs {
  std::string outcome, stage, code, text;
  bool killSwitch = false;
};
void from_json(const Json& j, appAttemptArgs& a) {
  base::requireObject(j, "args");
  base::readOptional(j, "outcome", a.outcome);
  base::readOptional(j, "stage", a.stage);
  base::readOptional(j, "code", a.code);
  base::readOptional(j, "text", a.text);
  base::readOptional(j, "kill_switch", a.killSwitch);
}

struct disconnectArgs {
  // Stays "user" when the arguments are null or have no "reason".
  std::string reason = "user";
};
void from_json(const Json& j, disconnectArgs& a) {
  base::requireObject(j, "args");
  base::readOptional(j, "reason", a.reason);
}

struct killSwitchArgs {
  bool on = false;
};
void from_json(const Json& j, killSwitchArgs& a) {
  base::requireObject(j, "args");
  base::readOptional(j, "on", a.on);
}

template <class Args>
base::Result<Args> decodeArgs(const Json& args) {
  // Null arguments skip decoding, so every field keeps its default.
  if (args.is_null()) return Args{};
  return base::decode<Args>(args);
}

constexpr auto kCatalogRefreshLimit = std::chrono::seconds(20);
constexpr auto kFlushLimit = std::chrono::seconds(30);
constexpr auto kReleaseLimit = std::chrono::seconds(10);
// The default and largest tail sizes, 1 MiB and 2 MiB, passed to the log's tail.
constexpr std::int64_t kDefaultTail = 1048576;
constexpr std::int64_t kLargestTail = 2097152;

bool anyone(const Json&) { return true; }
bool nobody(const Json&) { return false; }
// Arguments that fail to decode count as reading: catalog then decodes them again and replies with
// the error before anything runs. A refresh of 1 or more needs a caller who may change things.
bool catalogWithoutRefresh(const Json& args) {
  auto a = decodeArgs<catalogArgs>(args);
  return !a || a->refresh < 1;
}

Reply state(host& h, const Json&) { return Json(h.engine().State()); }

Reply version(host&, const Json&) {
  Json v = Json::object();
  v["engine"] = "1";
  v["app_version"] = kit::Version();
  v["build"] = kit::BuildID();
  v["wireguard"] = std::string(wireguard::Version());
  v["kit"] = kit::Carried();
  v["network"] = kit::NetworkID();
  return v;
}

Reply catalog(host& h, const Json& args) {
  auto a = decodeArgs<catalogArgs>(args);
  if (!a) return base::fail(a.error());
  if (a->refresh >= 1) {
    auto ctx = base::Context::background().withTimeout(kCatalogRefreshLimit);
    auto refreshed = h.engine().RefreshCatalog(ctx, a->refresh >= 2);
    // A failed refresh is a successful reply with an "error" key, not a command error.
    if (!refreshed) return Json{{"error", refreshed.error().text()}};
  }
  auto cat = h.engine().validCatalog();
  if (!cat) return Json{{"error", "no catalog"}};
  Json answer = Json::object();
  answer["version"] = cat->Version;
  answer["countries"] = cat->Countries();
  auto chains = cat->Chains();
  // An empty chain list goes out as null, not [].
  answer["chains"] = chains.empty() ? Json(nullptr) : Json(chains);
  return answer;
}

Reply connect(host& h, const Json& args) {
  core::Request request;
  if (!args.is_null()) {
    auto decoded = base::decode<core::Request>(args);
    if (!decoded) {
      // Undecodable arguments come back as an ok:false reply with a C_CONFIG_INVALID failure, the
      // same shape as a failed connect, rather than as a command error.
      core::Failure f{"C_CONFIG_INVALID", "start", "", "request is not JSON", ""};
      return Json{{"ok", false}, {"failure", f}};
    }
    request = std::move(*decoded);
  }
  // Request texts reach the log; a line break in them must not forge entries.
  request.Country = logx::OneLine(request.Country);
  request.EntryCountry = logx::OneLine(request.EntryCountry);
  request.StartedBy = logx::OneLine(request.StartedBy);
  // Checked after cleaning, so a StartedBy that is empty once cleaned also becomes "app".
  if (request.StartedBy.empty()) request.StartedBy = "app";

  auto result = h.connect(std::move(request));
  if (result) return Json{{"ok", true}};
  // An error that carries a core::Failure is passed on as is; any other error becomes X_UNKNOWN
  // with the error's text.
  if (auto* failure = result.error().as<core::Failure>())
    return Json{{"ok", false}, {"failure", *failure}};
  core::Failure f{"X_UNKNOWN", "start", "", result.error().text(), ""};
  return Json{{"ok", false}, {"failure", f}};
}

Reply disconnect(host& h, const Json& args) {
  auto a = decodeArgs<disconnectArgs>(args);
  if (!a) return base::fail(a.error());
  h.disconnect(logx::OneLine(a->reason));
  return std::nullopt;
}

Reply logTail(host& h, const Json& args) {
  auto a = decodeArgs<logTailArgs>(args);
  if (!a) return base::fail(a.error());
  // Out-of-range values are not clamped: max 0, -5 or 3000000 all give 1048576, while 500 stays
  // 500.
  auto max = a->max < 1 || a->max > kLargestTail ? kDefaultTail : a->max;
  return Json(h.log().tail(max));
}

Reply killSwitch(host& h, const Json& args) {
  auto a = decodeArgs<killSwitchArgs>(args);
  if (!a) return base::fail(a.error());
  // On failure the status is not sent; on success the reply is the network status after the
  // change.
  if (auto s = h.setKillSwitch(a->on); !s) return base::fail(s.error());
  return Json(h.net().status());
}

Reply killSwitchStatus(host& h, const Json&) { return Json(h.net().status()); }

Reply note(host& h, const Json& args) {
  auto a = decodeArgs<noteArgs>(args);
  if (!a) return base::fail(a.error());
  // Names and values reach the log when records are written.
  std::map<std::string, std::string> params;
  // If two keys become the same text once cleaned, the one later in map order overwrites the
  // earlier.
  for (auto& [key, value] : a->params) params[logx::OneLine(key)] = logx::OneLine(value);
  h.engine().Note(logx::OneLine(a->name), std::move(params));
  return std::nullopt;
}

Reply flush(host& h, const Json&) {
  auto sent = h.engine().FlushTelemetry(base::Context::background().withTimeout(kFlushLimit));
  // -1 when FlushTelemetry gives no count.
  return Json(sent ? static_cast<std::int64_t>(*sent) : -1);
}

// Failures are logged by the API client; the caller always hears success.
Reply release(host& h, const Json&) {
  h.engine().Release(base::Context::background().withTimeout(kReleaseLimit));
  return std::nullopt;
}

Reply appAttempt(host& h, const Json& args) {
  auto a = decodeArgs<appAttemptArgs>(args);
  if (!a) return base::fail(a.error());
  // The texts reach the service log when the record is written.
  h.engine().AppAttempt(logx::OneLine(a->outcome), logx::OneLine(a->stage), logx::OneLine(a->code),
                        logx::OneLine(a->text), a->killSwitch);
  return std::nullopt;
}

Reply holderState(host& h, const Json&) {
  // Nothing to report gives a reply without a value.
  if (auto s = h.engine().HolderState()) return Json(*s);
  return std::nullopt;
}

Reply lastRequest(host& h, const Json&) {
  if (auto r = h.engine().LastRequest()) return Json(*r);
  return std::nullopt;
}

// `nobody` marks commands that always need a caller who may change things; `anyone` marks those
// open to every local user. The std::less<> comparator lets find take any string-like key.
const std::map<std::string, command, std::less<>> kCommands = {
    {"note", {nobody, note}},
    {"flush", {nobody, flush}},
    {"state", {anyone, state}},
    {"catalog", {catalogWithoutRefresh, catalog}},
    {"connect", {nobody, connect}},
    {"logTail", {nobody, logTail}},
    {"release", {nobody, release}},
    {"version", {anyone, version}},
    {"appAttempt", {nobody, appAttempt}},
    {"disconnect", {nobody, disconnect}},
    {"killSwitch", {nobody, killSwitch}},
    {"holderState", {anyone, holderState}},
    {"lastRequest", {anyone, lastRequest}},
    {"killSwitchStatus", {anyone, killSwitchStatus}},
};

}  // namespace

const command* findCommand(const std::string& name) {
  // An exact, case-sensitive match on the name.
  auto it = kCommands.find(name);
  return it == kCommands.end() ? nullptr : &it->second;
}

}  // namespace orvane::svc
