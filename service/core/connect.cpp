// The connect procedure: catalog, access grant, candidate nodes, the climb,
// and the one Failure every way of not getting there ends in.

#include <fmt/format.h>

#include "core/engine.h"
#include "core/session.h"
#include "hub/errors.h"

namespace orvane::core {

namespace {

// Uses the steady clock, so a change of wall-clock time during a connect does not distort the
// reported seconds.
double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Formats elapsed seconds for telemetry, e.g. 3.14159 gives "3.1".
std::string oneDecimal(double seconds) { return fmt::format("{:.1f}", seconds); }

// Telemetry takes its flags as the strings "1" or "0".
std::string flag01(bool on) { return on ? "1" : "0"; }

// Builds a bracketed, space-separated list of node keys for the log, e.g. keys a and b give "[a
// b]". The size check skips the space before the first key, because out then holds only "[".
std::string nodeIDs(const std::vector<catalog::Node>& nodes) {
  std::string out = "[";
  for (const auto& node : nodes) out += (out.size() > 1 ? " " : "") + node.Key();
  return out + "]";
}

}  // namespace

// Runs one connect attempt: catalog refresh, identity and grant, candidate nodes, then the climb.
// It returns nullopt once established and a Failure otherwise. Each failing return goes through
// cancelled when ctx_ is done, or through failConnect, so every path closes the attempt record.
std::optional<Failure> session::connect() {
  auto t0 = std::chrono::steady_clock::now();
  auto net = e_.network();
  // The attempt is stored in att_ under mu_ before any step runs.
  auto att = std::make_shared<attempt>(newAttempt(net.type, req_.KillSwitch));
  {
    std::lock_guard lock(mu_);
    att_ = att;
  }
  e_.rec_->Lifecycle("tunnel-start", req_.StartedBy, "", id_, -1);
  e_.rec_->Logf("wg_connect_start", {{"stealth", "0"},
                                     {"build", e_.cfg_.Build},
                                     {"ks", flag01(req_.KillSwitch)},
                                     {"ian", flag01(req_.IncludeAllNetworks)},
                                     {"country", req_.Country},
                                     {"entry", req_.EntryCountry}});
  e_.log_.Infof(
      "════ connect: country=%s entry=%s started_by=%s ks=%s ian=%s net=%s offline=%s only_tls=%s "
      "attempt=%s session=%s",
      req_.Country, req_.EntryCountry, req_.StartedBy, logx::Flag(req_.KillSwitch),
      logx::Flag(req_.IncludeAllNetworks), net.type, logx::Flag(net.offline),
      logx::Flag(req_.OnlyTLS), logx::Short(att->id), id_);
  // A chain has no TLS path, so OnlyTLS is cleared on the request itself, and later steps never
  // see it set for a chain.
  if (req_.IsChain() && req_.OnlyTLS) {
    e_.log_.Warnf("W2V-174: only_tls ignored for a Multi Hop chain — pairs have no TLS path");
    req_.OnlyTLS = false;
  }

  saveMarker();
  // The published state starts again from an empty State, so fields from an earlier session do not
  // carry over.
  publish([&](core::State& s) {
    s = core::State{};
    s.Phase = kPhaseCatalog;
    s.Country = req_.Country;
    s.AttemptID = att->id;
  });
  // Being offline is only logged here. It changes the outcome only later, in failConnect.
  if (net.offline) {
    e_.log_.Warnf(
        "W2V-174: the platform reports no network → connecting anyway; the handshake decides");
  }

  // Resolution is warmed for whatever catalog is at hand before the refresh, then again for the
  // refreshed one.
  e_.prepareResolve(e_.anyCatalog().get(), "connect");
  auto cat = e_.RefreshCatalog(ctx_, false);
  // A failure caused by cancellation is reported as cancelled, not as a catalog error.
  if (!cat) {
    if (ctx_.done()) return cancelled(*att, t0);
    auto c = classify(cat.error());
    return failConnect(*att, t0, c.Outcome, "catalog", c.Code, c.Text);
  }
  att->catalogVersion = (*cat)->Version;
  e_.prepareResolve(cat->get(), "catalog");
  publish([](core::State& s) { s.Phase = kPhaseAccess; });

  auto identity = e_.ids_->Get();
  if (!identity) {
    return failConnect(*att, t0, "C_CONFIG_INVALID", "access", "IDENTITY", identity.error().text());
  }
  // Read before Access, so wg_registered is logged only for an identity that was not yet
  // registered when this attempt began.
  bool wasRegistered = identity->Registered();

  auto granted = e_.hub_->Access(ctx_);
  hub::Access access;
  if (granted) {
    access = *granted;
    // The fresh grant is saved so a later connect can fall back on it through cachedGrant.
    e_.writeFile(kGrantFile, access);
    if (!wasRegistered) e_.rec_->Logf("wg_registered", {{"platform", e_.cfg_.Platform}});
    e_.rec_->Logf("wg_access_ok", {{"awg", "0"}, {"tariff", std::to_string(access.tariff_class)}});
  } else {
    if (ctx_.done()) return cancelled(*att, t0);
    // Only a transport error falls back to the cached grant; any other error from the hub ends the
    // attempt. cachedGrant gives nothing for a grant with 599 seconds or less left.
    auto cached = granted.error().as<hub::TransportError>() ? e_.cachedGrant() : std::nullopt;
    if (!cached) {
      auto c = classify(granted.error());
      return failConnect(*att, t0, c.Outcome, "access", c.Code, c.Text);
    }
    // The hours left are truncated for the log, e.g. 90 minutes logs as 1h.
    auto left = std::chrono::system_clock::from_time_t(cached->expires_at) - e_.now();
    e_.log_.Warnf("W2V-174: access unreachable (%s) → using the cached grant (expires in %dh)",
                  granted.error().text(),
                  std::chrono::duration_cast<std::chrono::hours>(left).count());
    access = *cached;
  }
  setGrant(access);
  publish([&](core::State& s) { s.TariffClass = access.tariff_class; });

  // First connect: no exclude set, and leaving nodes are not skipped.
  auto nodes = candidates(**cat, nullptr, false);
  if (!nodes) {
    e_.log_.Errorf("W2V-174: no node to connect to: country=%s entry=%s: %s", req_.Country,
                   req_.EntryCountry, nodes.error().text());
    auto c = classify(nodes.error());
    return failConnect(*att, t0, c.Outcome, "node", c.Code, c.Text);
  }
  if (req_.IsChain()) {
    e_.rec_->Logf("wg_multihop", {{"entry", req_.EntryCountry},
                                  {"exit", req_.Country},
                                  {"pairs", std::to_string(nodes->size())}});
    e_.log_.Infof("multihop: %d pair(s) %s → %s: %s", static_cast<int>(nodes->size()),
                  req_.EntryCountry, req_.Country, nodeIDs(*nodes));
  }

  // The grant's ready_deadline bounds the whole climb.
  auto deadline = std::chrono::system_clock::from_time_t(access.ready_deadline);
  auto climbed = climb(*cat, std::move(*nodes), *att, deadline, false);
  if (climbed.ok) {
    established(*att, t0);
    return std::nullopt;
  }
  // Cancellation is checked before the climb's own failure kind, so a stopped climb never reports
  // as exhausted.
  if (climbed.cancelled) return cancelled(*att, t0);
  return climbFailure(*att, t0, climbed);
}

void session::established(attempt& att, std::chrono::steady_clock::time_point t0) {
  auto now = std::chrono::system_clock::now();
  std::string path, nodeID;
  int port;
  {
    std::lock_guard lock(mu_);
    att.establishedAt = now;
    established_ = now;
    path = path_;
    nodeID = node_.ID;
    port = port_;
  }
  auto elapsed = secondsSince(t0);
  e_.rec_->Lifecycle("tunnel-up", req_.StartedBy, path + " " + nodeID + ":" + std::to_string(port),
                     id_, 0);
  e_.rec_->Logf("wg_connect_ok", {{"node", nodeID},
                                  {"path", path},
                                  {"port", std::to_string(port)},
                                  {"elapsed_s", oneDecimal(elapsed)}});
  e_.log_.Infof("════ CONNECTED via %s on %s:%d (%s) in %.1fs attempt=%s", path, nodeID, port,
                att.reason, elapsed, logx::Short(att.id));
  saveMarker();
  auto connectedAt = UnixSeconds(now);
  publish([&](core::State& s) {
    s.Phase = kPhaseConnected;
    s.ConnectedAt = connectedAt;
    s.Failure.reset();
  });
}

// A start error takes precedence over any kind. After it, dns_failed, handshake and no_data each
// map to their own outcome, and any other kind counts as all UDP exhausted, using the climb's
// detail or a default text. The attempt ID is left empty here; failConnect fills it in.
Failure session::climbOutcome(const climbResult& climbed) {
  if (climbed.err) return {"C_EXTENSION_START_FAILED", "start", "TUN", climbed.err->text(), ""};
  if (climbed.kind == "dns_failed") {
    return {"K_DNS_INSIDE_TUNNEL_FAILED", "dns", "",
            "the tunnel is up, its resolver does not answer", ""};
  }
  if (climbed.kind == "handshake") {
    return {"N_HANDSHAKE_TIMEOUT", "handshake", "",
            "the point answered a knock, the tunnel got no handshake on it", ""};
  }
  if (climbed.kind == "no_data") {
    return {"K_NO_DATA_AFTER_HANDSHAKE", "handshake", "",
            "handshake done, no answer through the tunnel", ""};
  }
  return {"N_ALL_UDP_EXHAUSTED", "handshake", "",
          climbed.detail.empty() ? "no entry point answered by ready_deadline" : climbed.detail,
          ""};
}

Failure session::climbFailure(attempt& att, std::chrono::steady_clock::time_point t0,
                              const climbResult& climbed) {
  auto f = climbOutcome(climbed);
  return failConnect(att, t0, f.Outcome, f.Stage, f.Code, f.Text);
}

Failure session::failConnect(attempt& att, std::chrono::steady_clock::time_point t0,
                             std::string outcome, const std::string& stage, const std::string& code,
                             std::string text) {
  // While the platform reports no network, an unreachable API is relabelled C_DEVICE_OFFLINE, and
  // so is an exhausted climb whose trace entries all timed out or errored. An empty trace counts
  // as nothing answered, because all_of is true on an empty range.
  if (e_.network().offline) {
    bool nothingAnswered = std::ranges::all_of(
        att.trace, [](const auto& t) { return t.Result == "timeout" || t.Result == "error"; });
    if (outcome == "A_API_UNREACHABLE" || (outcome == "N_ALL_UDP_EXHAUSTED" && nothingAnswered)) {
      e_.log_.Warnf("W2V-174: %s while the platform reports no network → C_DEVICE_OFFLINE",
                    outcome);
      outcome = "C_DEVICE_OFFLINE";
      text = "the platform reports no network and nothing answered: " + text;
    }
  }
  // Built after the relabelling, so the caller gets the same outcome and text that are logged.
  Failure f{outcome, stage, code, text, att.id};
  auto elapsed = secondsSince(t0);
  e_.rec_->Logf("wg_connect_fail",
                {{"stage", stage}, {"detail", text}, {"elapsed_s", oneDecimal(elapsed)}});
  e_.log_.Errorf(
      "W2V-174: ════ CONNECT FAILED outcome=%s stage=%s code=%s text=%s after %ss attempt=%s "
      "trace=%s",
      outcome, stage, code, logx::Quote(text), oneDecimal(elapsed), logx::Short(att.id),
      traceSummary(att.trace));
  // Closes the attempt record in telemetry with the same fields the caller receives.
  finish(*e_.rec_, &att, outcome, stage, code, text);
  return f;
}

// The recorded stage follows the phase the state had reached, while the returned Failure always
// names handshake.
Failure session::cancelled(attempt& att, std::chrono::steady_clock::time_point t0) {
  auto reason = stopReason();
  e_.log_.Infof("connect cancelled (%s) after %.1fs attempt=%s", reason, secondsSince(t0),
                logx::Short(att.id));
  finish(*e_.rec_, &att, "C_CANCELLED", Phase2Stage(e_.State().Phase), "", reason);
  return Failure{"C_CANCELLED", "handshake", "", reason, att.id};
}

// Orders nodes for a connect or a reconnect. A chain request orders pairs by entry and exit
// country. Otherwise, when an exclude set is passed and a node is in use, that node's country
// replaces the requested one.
base::Result<std::vector<catalog::Node>> session::candidates(const catalog::Catalog& cat,
                                                             const std::set<std::string>* exclude,
                                                             bool skipLeaving) {
  // An empty set used when no exclude set is given, so the catalog calls always get a reference.
  static const std::set<std::string> kNone;
  const auto& excluded = exclude ? *exclude : kNone;
  // Draws come from the engine's generator, which Intn guards with its own lock.
  catalog::Rand rand = [this](int n) { return e_.Intn(n); };
  if (req_.IsChain()) {
    return cat.ChainOrder(req_.EntryCountry, req_.Country, excluded, skipLeaving, rand);
  }
  std::string country = req_.Country;
  if (exclude) {
    std::lock_guard lock(mu_);
    if (!node_.ID.empty()) country = node_.CountryISO;
  }
  return cat.Order(country, excluded, skipLeaving, rand);
}

}  // namespace orvane::core
