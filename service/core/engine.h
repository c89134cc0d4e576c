#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "catalog/catalog.h"
#include "catalog/store.h"
#include "core/config.h"
#include "core/state.h"
#include "hub/access.h"
#include "hub/client.h"
#include "hub/clock.h"
#include "identity/manager.h"
#include "ladder/memory.h"
#include "logx/logx.h"
#include "telemetry/recorder.h"

namespace orvane::core {

class session;

// The error kind of a connect refused because a session is already running.
struct SessionRunning {};

// The last access grant, for a connect while the API cannot be reached.
inline constexpr const char* kGrantFile = "grant.json";

// The service's one connection manager: it owns the published state and at
// most one session.
//
// Locks, in the order they may be taken: a session's own locks, adoptMu_,
// then mu_.
// mu_ is never held across a network call, a file write or a listener call.
class Engine {
 public:
  using Listener = std::function<void(const core::State&)>;

  static base::Result<std::unique_ptr<Engine>> New(Config cfg);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Listeners run on the engine's publisher thread, one state at a time and
  // in the order the states were made; they must not block for long.
  void OnState(Listener listener);
  core::State State() const;
  // What "state.json" holds, when it exists and decodes.
  std::optional<core::State> HolderState() const;
  // What "connect-request.json" holds, when it exists and decodes.
  std::optional<Request> LastRequest() const;

  // Runs one connect; returns when the tunnel is established or with the
  // connect's Failure as the error. A second connect while a session runs
  // is refused and leaves that session untouched. `started`, when given, is
  // called once the connect has its session and before it runs, never for
  // a refused one: what the caller keeps about the connect changes then.
  base::Status Connect(const base::Context& ctx, Request request,
                       const std::function<void()>& started = {});
  // Stops the running session, if any.
  void Disconnect(std::string reason);
  // The host's reading of the physical uplink: `key` tells networks apart.
  // A change while a session runs and the host is online starts the
  // session's network-change handling; returns at once.
  void NetworkChanged(const std::string& key, const std::string& type, bool online);
  // The machine woke from sleep: a running session checks its tunnel;
  // returns at once.
  void Wake();
  // The tunnel interface disappeared: an established session ends as
  // failed; a connect still in progress is left to its own checks.
  void TunnelLost(const std::string& reason);

  // A uniform integer in [0, n).
  int Intn(int n);

  // Fetches the catalog from the API and keeps it when it is newer; a valid
  // cached catalog wins over any error. `force` asks for the whole catalog
  // even when the cached one is current.
  base::Result<std::shared_ptr<const catalog::Catalog>> RefreshCatalog(const base::Context& ctx,
                                                                       bool force);
  // Uploads the buffered telemetry; 0 while the device is not registered.
  base::Result<std::size_t> FlushTelemetry(const base::Context& ctx);
  // Gives this device's tunnel access back; failures are only logged.
  void Release(const base::Context& ctx);
  // Appends a telemetry log record.
  void Note(const std::string& name, std::map<std::string, std::string> params);
  // Records the outcome of an attempt the app observed itself.
  void AppAttempt(const std::string& outcome, const std::string& stage, const std::string& code,
                  const std::string& text, bool killSwitch);

  // The catalog in use unless it has expired.
  std::shared_ptr<const catalog::Catalog> validCatalog() const;
  // The catalog in use, expired or not.
  std::shared_ptr<const catalog::Catalog> anyCatalog() const;

 private:
  friend class session;

  explicit Engine(Config cfg);
  // The identity manager, catalog store, server clock, telemetry and API
  // client, each logging under its own name.
  void buildParts();
  void loadCachedCatalog();
  // Stores a fetched catalog and makes it the one in use. Refreshes may run
  // at once; the catalog in use is always the one the store took last.
  base::Result<std::shared_ptr<const catalog::Catalog>> adoptCatalog(std::string_view envelope,
                                                                     const std::string& etag);

  void setState(const std::function<void(core::State&)>& edit);
  // setState for a session's change: dropped once `s` is no longer the
  // running session.
  void setStateFor(const session* s, const std::function<void(core::State&)>& edit);
  // Publishes the session's last state and frees the engine for a new
  // connect, in one step.
  void finishSession(const session* s, const std::function<void(core::State&)>& lastState);
  // Applies a change and queues it for publication; mu_ held.
  void changeLocked(const std::function<void(core::State&)>& edit);
  void publishLoop();
  void writeFile(const std::string& name, const base::Json& value);
  std::optional<base::Json> readFile(const std::string& name) const;
  std::shared_ptr<session> runningSession() const;
  // "extension" while a session exists, else "app".
  std::string startedBy() const;
  // The running session's id, or empty.
  std::string sessionID() const;
  // The running session's flag, else that of the last stored request.
  bool includeAllNetworks() const;
  hub::APIEndpoints apiEndpoints() const;

  struct networkReading {
    std::string key;
    std::string type;
    bool offline = false;
  };
  networkReading network() const;
  // "grant.json" when it decodes, has a tunnel address and stays valid for
  // more than ten minutes.
  std::optional<hub::Access> cachedGrant() const;
  // Lets the platform warm up every address of the catalog, and logs what
  // it found.
  void prepareResolve(const catalog::Catalog* cat, const std::string& occasion);
  void removeFile(const std::string& name);

  // The current time corrected by the server clock: for the API and for
  // expiry decisions, never for the published state's times.
  std::chrono::system_clock::time_point now() const;

  const Config cfg_;
  const logx::Logger log_;
  std::vector<base::Bytes> roots_;
  std::shared_ptr<identity::Manager> ids_;
  std::unique_ptr<catalog::Store> store_;
  std::shared_ptr<hub::Clock> clock_;
  std::unique_ptr<telemetry::Recorder> rec_;
  std::unique_ptr<hub::Client> hub_;
  std::shared_ptr<ladder::Memory> memory_;

  // Held from storing a fetched catalog until it is in use, so the catalog
  // in use follows the store's order; taken before mu_, never across a
  // network call.
  std::mutex adoptMu_;

  std::mutex rndMu_;  // guards rnd_
  std::mt19937_64 rnd_;

  mutable std::mutex mu_;  // the engine lock: guards every field below
  std::shared_ptr<const catalog::Catalog> cat_;
  std::string etag_;
  std::string netKey_;               // which physical network the uplink is
  std::string netType_ = "unknown";  // the uplink's kind, as the network watch last reported it
  bool offline_ = false;
  core::State state_;
  std::vector<Listener> listeners_;
  std::shared_ptr<session> sess_;
  // States not yet written to "state.json" and handed to the listeners, in
  // the order they were made; publisher_ drains it.
  std::deque<core::State> unpublished_;
  bool closing_ = false;
  std::condition_variable unpublishedReady_;

  std::jthread publisher_;
  // Reactions that must not run on their caller's thread; joined before the
  // parts they use go.
  base::TaskGroup tasks_;
};

}  // namespace orvane::core
