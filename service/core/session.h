#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "core/state.h"

namespace orvane::core {

class Engine;

// One connect request and everything that follows from it until it stops.
//
// Locks: opMu_ serialises the operations that change the tunnel and is taken
// before mu_; mu_ is never held together with the engine lock.
class session {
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
  // The connect and whatever its end published are done.
  void connectFinished();

 private:
  // Releases what the session holds, exactly once.
  void teardown(const std::string& reason);
  Failure cancelled(const std::string& attemptID, std::chrono::steady_clock::time_point t0);

  Engine& e_;
  const std::string id_;
  const Request req_;
  const std::chrono::steady_clock::time_point started_;
  // The session's own context: derived from none of the caller's, ended by
  // requestStop.
  const base::Context ctx_;

  std::mutex opMu_;  // serialises teardown with tunnel operations

  mutable std::mutex mu_;  // guards the fields below
  std::string stopWhy_;
  bool stopped_ = false;
  bool connecting_ = true;
  std::condition_variable connectEnded_;
};

}  // namespace orvane::core
