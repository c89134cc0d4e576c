#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "catalog/catalog.h"
#include "ladder/memory.h"
#include "ladder/prober.h"
#include "logx/logx.h"
#include "telemetry/lines.h"

namespace orvane::ladder {

// One rung of a round, as attempts report it.
using Trace = telemetry::Trace;

// A fresher TLS entry or token after a TLS failure.
struct TLSRefresh {
  std::optional<catalog::TLSEntry> Entry;
  std::string Token;
  bool Changed = false;
};

// Where the tunnel should go after a round, and what the round tried.
struct Outcome {
  bool OK = false;
  std::string Endpoint;  // the knocked host:port, or the bridge's local address
  std::string Path;      // "wg" or "tls"
  int Port = 0;
  std::string Transport;               // "udp" or "tcp"
  std::string Reason;                  // "probe_pick", "tls_remembered" or "tls_after_udp"
  std::shared_ptr<ladder::Link> Link;  // the open bridge of a "tls" answer; the taker owns it
  std::vector<ladder::Trace> Trace;
  std::vector<std::string> Hits;
  std::vector<std::string> Misses;
  std::string Detail;  // why the TLS rung failed

  // "hits=<hits or -> miss=<misses or ->".
  std::string ProbeReason() const;
};

// One walk down the path ladder for one node: its UDP entry points one
// after the other, then the TLS bridge. Never fails as a whole: every
// problem is a silent rung in the trace.
struct Round {
  catalog::Node Node;
  std::string Token;  // bearer token for the bridge; empty when the grant has none
  std::shared_ptr<ladder::Memory> Memory;  // none for two-hop pairs
  std::string NetKey;
  std::shared_ptr<ladder::Prober> Prober;
  std::function<std::string(const std::string&)> Resolve;  // identity when empty
  std::function<TLSRefresh(const base::Context&, const std::string& stage)> RefreshTLS;
  bool OnlyTLS = false;
  std::function<void(const std::string&, std::map<std::string, std::string>)> Logf;
  logx::Logger Log;

  Outcome Run(const base::Context& ctx);

 private:
  void tlsStep(const base::Context& ctx, Outcome& out, const std::string& reason);
  std::string resolve(const std::string& hostPort) const;
  void note(const std::string& name, std::map<std::string, std::string> params) const;
};

}  // namespace orvane::ladder
