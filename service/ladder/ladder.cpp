/*
 * Walks one node's path ladder and reports it as an Outcome. Run keeps the entry points whose path
 * is empty or "wg", moves the remembered port to the front, and knocks them one by one through the
 * Prober until one answers. If none answers, and the node has a TLS entry and there is a token,
 * tlsStep opens a bridge and knocks through its local address. A bridge that fails at the pin or
 * upgrade stage may be retried once after RefreshTLS. Memory is updated on each answer and cleared
 * when the remembered port stays silent.
 */
#include "ladder/ladder.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace orvane::ladder {

namespace {

using Millis = std::chrono::milliseconds;

// Truncates toward zero, so 1999 microseconds give 1.
long long millis(Duration d) { return std::chrono::duration_cast<Millis>(d).count(); }

// An empty list gives "-" so ProbeReason never shows an empty field; {"a","b"} gives "a,b".
std::string joined(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// Ports 1 and 2 give "[1 2]"; no rungs give "[]".
std::string portList(const std::vector<catalog::EntryPoint>& rungs) {
  std::string out = "[";
  for (std::size_t i = 0; i < rungs.size(); ++i) {
    out += (i ? " " : "") + std::to_string(rungs[i].Port);
  }
  return out + "]";
}

// Strips spaces only: "tls: " gives "tls:", and a text of nothing but spaces gives "".
std::string trimmed(std::string text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string Outcome::ProbeReason() const {
  return "hits=" + joined(Hits) + " miss=" + joined(Misses);
}

std::string Round::resolve(const std::string& hostPort) const {
  return Resolve ? Resolve(hostPort) : hostPort;
}

void Round::note(const std::string& name, std::map<std::string, std::string> params) const {
  if (Logf) Logf(name, std::move(params));
}

Outcome Round::Run(const base::Context& ctx) {
  Outcome out;
  std::vector<catalog::EntryPoint> rungs;
  // Entry points with any other path are not UDP rungs and are never knocked here.
  for (const auto& point : Node.EntryPoints) {
    if (point.Path.empty() || point.Path == "wg") rungs.push_back(point);
  }
  // Without a Memory, a default Remembered is used.
  Remembered remembered = Memory ? Memory->Get(NetKey) : Remembered{};
  // The TLS step needs both a TLS entry and a bearer token.
  bool tlsPossible = Node.TLS.has_value() && !Token.empty();

  // A stable split: rungs 1, 2, 3 with 3 remembered become 3, 1, 2.
  if (remembered.Port != 0) {
    // The remembered port first, each group in catalog order.
    std::vector<catalog::EntryPoint> first, rest;
    for (auto& rung : rungs)
      (rung.Port == remembered.Port ? first : rest).push_back(std::move(rung));
    first.insert(first.end(), rest.begin(), rest.end());
    rungs = std::move(first);
  }
  // When TLS worked last, only the first rung is knocked before the bridge; OnlyTLS skips UDP
  // entirely, so it never counts as tlsFirst.
  bool tlsFirst = remembered.TLS && tlsPossible && !rungs.empty() && !OnlyTLS;
  if (tlsFirst) rungs.resize(1);

  // Under OnlyTLS the logged UDP list is empty, since no UDP rung is knocked.
  Log.Infof("round on %s: udp=%s tls=%s remembered_port=%d tls_worked_last=%s only_tls=%s", Node.ID,
            portList(OnlyTLS ? std::vector<catalog::EntryPoint>{} : rungs), logx::Flag(tlsPossible),
            remembered.Port, logx::Flag(remembered.TLS), logx::Flag(OnlyTLS));

  if (!OnlyTLS) {
    for (const auto& rung : rungs) {
      // An ended context returns at once with OK false and no TLS step.
      if (ctx.done()) return out;
      auto endpoint = resolve(rung.Address + ":" + std::to_string(rung.Port));
      // A direct knock needs no bind announcement, so the callback is empty.
      auto knock = Prober->Knock(ctx, endpoint, {});
      if (!knock.Answered) {
        Log.Infof("knock %s:%d [wg] → silence", Node.ID, rung.Port);
        out.Misses.push_back(std::to_string(rung.Port));
        out.Trace.push_back({Node.ID, rung.Port, "wg", "", "timeout"});
        continue;
      }
      auto ms = millis(knock.Elapsed);
      Log.Infof("knock %s:%d [wg] → answered in %dms", Node.ID, rung.Port, ms);
      out.Hits.push_back(fmt::format("{}:{}", rung.Port, ms));
      out.Trace.push_back({Node.ID, rung.Port, "wg", "", "ok"});
      if (Memory) Memory->RememberUDP(NetKey, rung.Port);
      out.OK = true;
      out.Endpoint = endpoint;
      out.Path = "wg";
      out.Port = rung.Port;
      out.Transport = "udp";
      out.Reason = "probe_pick";
      return out;
    }
  }
  // A port that stayed silent is not worth trying first next time.
  if (!OnlyTLS && remembered.Port != 0 && !tlsFirst && Memory) Memory->Forget(NetKey);

  // The reason records whether TLS came early because it worked last, or only after every UDP rung
  // was silent.
  if (tlsPossible) {
    tlsStep(ctx, out, tlsFirst ? "tls_remembered" : "tls_after_udp");
  } else {
    Log.Infof("round on %s: every UDP point silent, no TLS step (node_tls=%s token=%s)", Node.ID,
              logx::Flag(Node.TLS.has_value()), logx::Flag(!Token.empty()));
  }
  return out;
}

void Round::tlsStep(const base::Context& ctx, Outcome& out, const std::string& reason) {
  catalog::TLSEntry entry = *Node.TLS;
  // Copies, so that a refresh can replace them for the second pass without changing Node or Token.
  std::string token = Token;
  std::string stage, detail;
  for (int pass = 1;; ++pass) {
    BridgeConfig cfg;
    cfg.Address = resolve(entry.Address + ":" + std::to_string(entry.Port));
    cfg.PinSHA256 = entry.SHA256;
    cfg.Token = token;
    auto t0 = std::chrono::steady_clock::now();
    // The timing covers the whole open: dial, TLS, pin check and upgrade.
    auto opened = Prober->OpenBridge(ctx, cfg);
    auto ms = millis(std::chrono::steady_clock::now() - t0);

    if (opened) {
      auto link = *opened;
      Log.Infof("tls path to %s opened in %dms", Node.ID, ms);
      note("wg_tls_open", {{"node", Node.ID}, {"ms", std::to_string(ms)}});
      // The bind's port is admitted so the bridge carries only this knock's datagrams; the
      // captured shared_ptr keeps the bridge alive for the knock.
      auto knock =
          Prober->Knock(ctx, link->LocalAddr(), [link](std::uint16_t port) { link->Admit(port); });
      if (knock.Answered) {
        auto knockMs = millis(knock.Elapsed);
        Log.Infof("knock %s [tls] → answered in %dms (%s)", Node.ID, knockMs, reason);
        out.Hits.push_back(fmt::format("tls:{}", knockMs));
        out.Trace.push_back({Node.ID, entry.Port, "tls", "tcp", "ok"});
        if (Memory) Memory->RememberTLS(NetKey);
        out.OK = true;
        // The tunnel sends to the bridge's local address; the Link is handed to the caller, who
        // must close it.
        out.Endpoint = link->LocalAddr();
        out.Path = "tls";
        out.Port = entry.Port;
        out.Transport = "tcp";
        out.Reason = reason;
        out.Link = link;
        return;
      }
      // A bridge that opened but carried no answer is closed with no refresh or retry, and Detail
      // stays empty.
      auto counters = link->Stats();
      Log.Infof("knock %s [tls] → silence through an open bridge%s", Node.ID,
                counters ? " (" + *counters + ")" : std::string());
      link->Close();
      out.Misses.push_back("tls");
      out.Trace.push_back({Node.ID, entry.Port, "tls", "tcp", "timeout"});
      return;
    }

    const auto& err = opened.error();
    // An error without a StageError leaves the stage empty, so Detail ends up as "tls:".
    if (const auto* failed = err.as<StageError>()) {
      stage = failed->Stage;
      detail = failed->Detail;
    } else {
      stage.clear();
      detail = err.text();
    }
    Log.Warnf("W2V-174: tls path to %s failed at stage=%s after %dms: %s", Node.ID, stage, ms,
              detail);
    note("wg_tls_fail",
         {{"node", Node.ID}, {"stage", stage}, {"detail", detail}, {"ms", std::to_string(ms)}});
    // A retry happens only on the first pass, only when RefreshTLS is set, and only for pin or
    // upgrade failures; tcp and tls failures, or an ended context, stop here.
    if (pass > 1 || !RefreshTLS || (stage != stage::kPin && stage != stage::kUpgrade) ||
        ctx.done()) {
      break;
    }
    auto fresh = RefreshTLS(ctx, stage);
    // A refresh counts only when it reports a change, carries an entry and has a token.
    if (!fresh.Changed || !fresh.Entry || fresh.Token.empty()) {
      Log.Warnf("tls path: nothing changed after the %s refresh → the step failed", stage);
      break;
    }
    Log.Infof("tls path: retrying once with refreshed %s",
              stage == stage::kPin ? "catalog" : "access");
    entry = *fresh.Entry;
    token = fresh.Token;
  }

  // A leading "upgrade " is dropped from upgrade details: detail "upgrade refused" gives "tls:
  // upgrade refused"; other stages keep just the stage, such as "tls: pin".
  std::string text = "tls: " + stage;
  if (stage == stage::kUpgrade) {
    constexpr std::string_view kPrefix = "upgrade ";
    text += " " + (detail.starts_with(kPrefix) ? detail.substr(kPrefix.size()) : detail);
  }
  out.Detail = trimmed(text);
  out.Misses.push_back("tls");
  // The port is that of the last pass, which may come from a refreshed entry.
  out.Trace.push_back({Node.ID, entry.Port, "tls", "tcp", "error"});
}

}  // namespace orvane::ladder
