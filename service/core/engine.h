#pragma once

#include <condition_variable>
#include <deque>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "catalog/store.h"
#include "core/config.h"
#include "hub/clock.h"
#include "core/state.h"
#include "logx/logx.h"

namespace orvane::core {

class session;

// The error kind of a connect refused because a session is already running.
struct SessionRunning {};

// The service's one connection manager: it owns the published state and at
// most one session.
//
// Locks, in the order they may be taken: a session's own locks, then mu_.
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
  // is refused and leaves that session untouched.
  base::Status Connect(const base::Context& ctx, Request request);
  // Stops the running session, if any.
  void Disconnect(std::string reason);

  // A uniform integer in [0, n).
  int Intn(int n);

  // The catalog in use unless it has expired.
  std::shared_ptr<const catalog::Catalog> validCatalog() const;
  // The catalog in use, expired or not.
  std::shared_ptr<const catalog::Catalog> anyCatalog() const;

 private:
  friend class session;

  explicit Engine(Config cfg);

  void setState(const std::function<void(core::State&)>& edit);
  void publishLoop();
  void writeFile(const std::string& name, const base::Json& value);
  std::optional<base::Json> readFile(const std::string& name) const;
  std::shared_ptr<session> runningSession() const;
  void clearSession(const session* s);
  // The current time corrected by the server clock: for the API and for
  // expiry decisions, never for the published state's times.
  std::chrono::system_clock::time_point now() const;

  const Config cfg_;
  const logx::Logger log_;
  std::vector<base::Bytes> roots_;
  std::unique_ptr<catalog::Store> store_;
  std::unique_ptr<hub::Clock> clock_;

  std::mutex rndMu_;  // guards rnd_
  std::mt19937_64 rnd_;

  mutable std::mutex mu_;  // the engine lock: guards every field below
  std::shared_ptr<const catalog::Catalog> cat_;
  std::string etag_;
  core::State state_;
  std::vector<Listener> listeners_;
  std::shared_ptr<session> sess_;
  // States not yet written to "state.json" and handed to the listeners, in
  // the order they were made; publisher_ drains it.
  std::deque<core::State> unpublished_;
  bool closing_ = false;
  std::condition_variable unpublishedReady_;

  std::jthread publisher_;
};

}  // namespace orvane::core
