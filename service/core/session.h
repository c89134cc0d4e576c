#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "catalog/catalog.h"
#include "core/attempt.h"
#include "core/state.h"
#include "core/watchdog.h"
#include "hub/access.h"
#include "ladder/bridge.h"
#include "ladder/ladder.h"
#include "wg/tunnel.h"

namespace orvane::core {

class Engine;

// Planned switches off a leaving node: at most one at a time, and at most
// three failed ones per catalog version.
struct leaveState {
  static constexpr int kMaxFailures = 3;
  int failures = 0;
  std::int64_t catalogVersion = 0;
  std::int64_t reportedNone = 0;
  bool running = false;

  enum class start { alreadyRunning, exhausted, go };
  // Counts start again on a new catalog version; `go` sets `running`.
  start begin(std::int64_t version);
  // Whether the lack of a candidate on this version is news.
  bool noteNone(std::int64_t version);
};

// How a climb over the candidate nodes ended.
struct climbResult {
  bool ok = false;                 // a node was adopted
  bool cancelled = false;          // the session's context ended during the climb
  std::optional<base::Error> err;  // the tunnel could not be created
  // What went wrong on the last node that answered a knock: "",
  // "handshake", "no_data" or "dns_failed".
  std::string kind;
  std::string detail;  // the last round's detail, or why no round could run
};

// One connect request and everything that follows from it until it stops.
//
// Locks: opMu_ serialises the operations that change the tunnel and is taken
// before mu_; mu_ is never held together with the engine lock, nor across a
// network call or a close.
class session : public std::enable_shared_from_this<session> {
 public:
  session(Engine& e, Request req);

  const std::string& id() const { return id_; }
  const Request& request() const { return req_; }

  // Runs the connect on the caller's thread; the Failure when it fails.
  std::optional<Failure> connect();

  // Records the first reason given and ends the session's context.
  void requestStop(const std::string& reason);
  // The recorded reason, or "user".
  std::string stopReason() const;

  // A caller's stop: publishes "idle", after the connect (if one is still
  // running) has ended, so a stop always leaves the state idle.
  void stop(const std::string& reason);
  // The connect failed: publishes "failed" with the failure.
  void abandon(const Failure& failure);
  // The running session died: publishes "failed", unless a stop is already
  // under way.
  void fail(const Failure& failure, const std::string& reason);
  // The watchdog gave up on the tunnel.
  void die(const std::string& reason);
  // The connect and whatever its end published are done.
  void connectFinished();

  // Whether the tunnel has been established at least once, and no stop has
  // been asked for since.
  bool establishedAndRunning() const;

  // Writes "session.json" for the next run to find if this one is killed.
  void saveMarker();

  // Supervises the established tunnel until the session's context ends.
  void run();

  // The machine woke: the clocks restart, and an old handshake is renewed.
  void onWake(const std::string& reason);
  // The physical network changed: the tunnel follows it.
  void onNetworkChange(const std::string& netType);

 private:
  Failure failConnect(attempt& att, std::chrono::steady_clock::time_point t0, std::string outcome,
                      const std::string& stage, const std::string& code, std::string text);
  Failure cancelled(attempt& att, std::chrono::steady_clock::time_point t0);
  // The failure a climb that found no useful node ends the connect with.
  Failure climbFailure(attempt& att, std::chrono::steady_clock::time_point t0,
                       const climbResult& climbed);
  // What a climb that found no useful node means: outcome, stage, text.
  static Failure climbOutcome(const climbResult& climbed);
  void established(attempt& att, std::chrono::steady_clock::time_point t0);

  // Publishes a change of the state while this session is the engine's.
  void publish(const std::function<void(core::State&)>& edit);

  // Supervision: one watchdog tick and what it decided.
  void watchTick();
  void act(const tickAction& action);
  void confirmAlive();
  void minuteWork(bool recordMemory);
  void fiveMinuteWork();
  // Starts work on a task of the engine's that keeps this session alive.
  void startTask(std::function<void(session&)> work);
  void softRecover(int n);
  void hardRecover(const std::string& reason);
  std::vector<catalog::Node> recoveryNodes(const catalog::Catalog& cat,
                                           const catalog::Node& current);
  bool beginHard();
  void endHard();
  void grace();
  void markHealthy();
  // The next tick starts a hard recovery with this reason.
  void forceHard(const std::string& reason);

  // Reactions to events besides the ticks (reactions.cpp); each runs under
  // opMu_ and does nothing without a tunnel or once a stop was asked for.
  // On the TLS path: back to UDP when a rung answers, else the bridge again.
  void leaveTLSPath(wg::Tunnel& tun, const catalog::Node& node);
  // On the UDP path: the endpoint again (its rewrite may depend on the
  // network), and new sockets.
  void reapplyUDP(wg::Tunnel& tun, const catalog::Node& node, int port);
  // The bridge's done signal while one carries the tunnel and its
  // reconnects have not given up.
  std::optional<base::Context> linkBroken() const;
  void onLinkBroken();
  // Compares the node in use with a fresh catalog; `ctx` bounds the fetch.
  void checkCatalog(const base::Context& ctx, const std::string& reason);
  // The node in use as the catalog lists it now.
  std::optional<catalog::Node> sameInCatalog(const catalog::Catalog& cat,
                                             const catalog::Node& current);
  std::string resolve(const std::string& hostPort) const;

  // The planned switch off a node tagged "leave" (leave.cpp).
  void leave(const catalog::Catalog& cat, const catalog::Node& leaving);
  // Returns once the tunnel carried little for one sample, or at the limit.
  void waitQuiet();
  void reportSwitch(const std::string& from, const std::string& to, const std::string& result,
                    std::chrono::milliseconds gap);

  // The nodes to try, in order; `exclude` holds node keys.
  base::Result<std::vector<catalog::Node>> candidates(const catalog::Catalog& cat,
                                                      const std::set<std::string>* exclude,
                                                      bool skipLeaving);
  climbResult climb(std::shared_ptr<const catalog::Catalog> cat, std::vector<catalog::Node> nodes,
                    attempt& att, std::chrono::system_clock::time_point deadline, bool recovering);
  // A ladder round on the node as every caller builds it: no TLS refresh,
  // UDP first, the "ladder" log.
  ladder::Round makeRound(const catalog::Node& node, const wireguard::Key& deviceKey,
                          const wireguard::Key& nodeKey, const std::string& token);
  // One climb's ladder round on the node.
  ladder::Outcome round(const catalog::Node& node, const wireguard::Key& deviceKey,
                        const wireguard::Key& nodeKey, std::string& token);
  // Turns an answering node into a working tunnel: "" once adopted, else
  // what went wrong there; an error when the tunnel cannot be created.
  base::Result<std::string> bring(const catalog::Catalog& cat, attempt& att,
                                  const catalog::Node& node, const wireguard::Key& nodeKey,
                                  ladder::Outcome& out);
  // Creates the session's tunnel on its first node.
  base::Status startTunnel(const catalog::Catalog& cat, const wireguard::Key& nodeKey,
                           const ladder::Outcome& out);
  // Whether the tunnel carries an answer from the grant's resolver: "" when
  // it is useful, else "no_data" or "dns_failed".
  std::string usefulness(wg::Tunnel& tunnel, const catalog::Node& node, const ladder::Outcome& out);
  void adopt(const catalog::Node& node, const ladder::Outcome& out);
  ladder::TLSRefresh refreshTLS(const base::Context& ctx, const std::string& stage,
                                const std::string& nodeID, const std::string& token);
  std::optional<catalog::TLSEntry> knownTLS(const std::string& nodeID) const;
  base::Result<wireguard::Key> tunnelKey() const;

  // The bridge the tunnel's peer is reached through now (none for plain
  // UDP); it admits the tunnel's bind, also when the bind re-opens.
  void carryThrough(std::shared_ptr<ladder::Link> link);
  void tunnelBindOpened(std::uint16_t port);

  hub::Access grant() const;
  void setGrant(hub::Access grant);
  std::shared_ptr<wg::Tunnel> tunnel() const;

  // Releases what the session holds, exactly once, and publishes the
  // session's last state before the engine takes a new connect.
  void teardown(const std::string& reason, bool byCaller,
                const std::function<void(core::State&)>& lastState);
  std::int64_t uptimeSeconds() const;

  Engine& e_;
  const std::string id_;
  Request req_;  // only_tls is cleared for a two-hop connect before anything reads it
  const std::chrono::steady_clock::time_point started_;
  const std::chrono::system_clock::time_point startedWall_;
  // The session's own context: derived from none of the caller's, ended by
  // requestStop.
  const base::Context ctx_;

  std::mutex opMu_;  // serialises teardown with tunnel operations
  // Serialises writing and deleting "session.json", so that no write lands
  // after teardown deleted it; taken before mu_.
  std::mutex markerMu_;

  mutable std::mutex mu_;  // guards the fields below
  std::string stopWhy_;
  bool stopping_ = false;  // a caller's stop is under way
  bool stopped_ = false;
  bool connecting_ = true;
  std::condition_variable connectEnded_;
  std::shared_ptr<attempt> att_;
  std::optional<hub::Access> access_;
  std::shared_ptr<wg::Tunnel> tunnel_;
  catalog::Node node_;
  std::string path_;
  int port_ = 0;
  std::shared_ptr<ladder::Link> link_;     // the adopted node's bridge
  std::shared_ptr<ladder::Link> carrier_;  // the bridge the tunnel sends through now
  std::uint16_t tunnelPort_ = 0;           // the tunnel bind's local port, once open
  std::chrono::system_clock::time_point established_{};
  std::map<std::string, catalog::TLSEntry> seenTLS_;
  bool linkGaveUp_ = false;  // the bridge did not come back; the watchdog has it
  leaveState leaving_;
  watch w_;
};

// What a catalog check makes of the node in use.
enum class catalogVerdict { gone, changed, leaving, unchanged };
catalogVerdict judgeCatalogNode(const std::optional<catalog::Node>& fresh,
                                const catalog::Node& current);

// Same UDP rungs, in order, by address and port; the TLS entry, paths and
// transports are not compared.
bool sameEntries(const catalog::Node& fresh, const catalog::Node& current);

// Where a leaving node's clients go: the first candidate, passing over free
// ones when the leaving node is paid.
std::optional<catalog::Node> leaveCandidate(const catalog::Node& leaving,
                                            const std::vector<catalog::Node>& ordered);

// The first node not in `tried`; with `preferTLS` and something tried
// already, the first untried one with a TLS entry. A tried-set as large as
// the list starts over.
const catalog::Node& nextNode(const std::vector<catalog::Node>& nodes, std::set<std::string>& tried,
                              bool preferTLS);

// The nodes a hard recovery tries: the one in use first while the catalog
// still lists it, then the others of its country, none of them free when
// the one in use is paid.
std::vector<catalog::Node> recoveryOrder(const catalog::Node& current,
                                         std::optional<catalog::Node> stillListed,
                                         std::vector<catalog::Node> others);

// A node's WireGuard key from the catalog: standard base64 of 32 bytes.
base::Result<wireguard::Key> decodeKey(const std::string& text);

}  // namespace orvane::core
