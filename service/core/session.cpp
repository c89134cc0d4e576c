/*
 * Manages one connect session. Construction gives it a random "s-" id and its own cancellable
 * context. stop, abandon and fail each record a reason, cancel that context and call teardown with
 * the state to publish last. teardown runs once, guarded by stopped_, closing bridges and tunnel,
 * deleting the marker, handing the last state to the engine and flushing telemetry. A carrier
 * bridge admits the tunnel's local port whichever of the two is set second.
 */
#include "core/session.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "core/engine.h"
#include "core/marker.h"

namespace orvane::core {

namespace {

// Upper bound on the telemetry upload at teardown.
constexpr auto kStopFlushLimit = std::chrono::seconds(5);

// Resets every field and sets phase idle, but keeps TariffClass across the reset.
void toIdle(core::State& s) {
  auto tariff = s.TariffClass;
  s = core::State{};
  s.Phase = kPhaseIdle;
  s.TariffClass = tariff;
}

std::function<void(core::State&)> toFailed(const Failure& failure) {
  // Captures the failure by value, since the edit runs after this function returns.
  return [failure](core::State& s) {
    s.Phase = kPhaseFailed;
    s.Failure = failure;
    s.ConnectedAt = 0;
  };
}

}  // namespace

session::session(Engine& e, Request req)
    : e_(e),
      id_("s-" + base::HexEncode(base::RandomBytes(4))),
      req_(std::move(req)),
      started_(std::chrono::steady_clock::now()),
      startedWall_(std::chrono::system_clock::now()),
      ctx_(base::Context::background().withCancel()) {}

void session::requestStop(const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    // Only the first reason sticks; later calls still cancel the context.
    if (stopWhy_.empty()) stopWhy_ = reason;
  }
  ctx_.cancel();
}

std::string session::stopReason() const {
  std::lock_guard lock(mu_);
  return stopWhy_.empty() ? "user" : stopWhy_;
}

void session::stop(const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    // Set before teardown so that an abandon racing this stop returns without publishing "failed".
    stopping_ = true;
  }
  requestStop(reason);
  teardown(reason, true, toIdle);
  // The stop is done when the connect, if one runs, has let go too.
  std::unique_lock lock(mu_);
  // Blocks until connectFinished clears connecting_ and notifies.
  connectEnded_.wait(lock, [&] { return !connecting_; });
}

void session::abandon(const Failure& failure) {
  {
    // A caller's stop ended this connect: the stop releases the session and
    // says the last word ("idle").
    std::lock_guard lock(mu_);
    if (stopping_) return;
  }
  requestStop("connect-failed");
  teardown("connect_failed:" + failure.Outcome, false, toFailed(failure));
}

void session::fail(const Failure& failure, const std::string& reason) {
  // Once any stop was asked for, the context is done and fail does nothing.
  if (ctx_.done()) return;
  requestStop("dead");
  teardown("dead: " + reason, false, toFailed(failure));
}

void session::die(const std::string& reason) {
  e_.log_.Errorf("W2V-174: watchdog: the tunnel is dead (%s) → stopping it", reason);
  fail(Failure{"S_REKEY_FAILED", "handshake", "", reason, ""}, reason);
}

void session::publish(const std::function<void(core::State&)>& edit) { e_.setStateFor(this, edit); }

void session::connectFinished() {
  {
    std::lock_guard lock(mu_);
    connecting_ = false;
  }
  connectEnded_.notify_all();
}

bool session::establishedAndRunning() const {
  // An established_ still at the zero time point means the tunnel was never established.
  if (ctx_.done()) return false;
  std::lock_guard lock(mu_);
  return !stopped_ && established_ != std::chrono::system_clock::time_point{};
}

std::int64_t session::uptimeSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          started_)
      .count();
}

void session::saveMarker() {
  // Taken before mu_, as in teardown. teardown sets stopped_ before it takes markerMu_ to delete
  // the file. So this write either completes first and is deleted, or sees stopped_ and skips.
  std::lock_guard writing(markerMu_);
  marker m;
  m.SessionID = id_;
  m.StartedAt = UnixSeconds(startedWall_);
  m.LastSeenAt = UnixSeconds(std::chrono::system_clock::now());
  m.UptimeSec = uptimeSeconds();
  m.IncludeAllNetworks = req_.IncludeAllNetworks;
  {
    std::lock_guard lock(mu_);
    // A stopped session's marker is gone for good: the next run must not
    // take it for a killed one.
    if (stopped_) return;
    // Only an attempt still open goes into the marker.
    if (att_ && !att_->done) m.Attempt = att_->line();
  }
  e_.writeFile(kMarkerFile, m);
}

void session::teardown(const std::string& reason, bool byCaller,
                       const std::function<void(core::State&)>& lastState) {
  std::lock_guard op(opMu_);
  std::shared_ptr<attempt> att;
  std::shared_ptr<wg::Tunnel> tunnel;
  std::shared_ptr<ladder::Link> link, carrier;
  std::chrono::system_clock::time_point established;
  {
    std::lock_guard lock(mu_);
    // Later calls return here, so closing, the last state and the flush happen once.
    if (stopped_) return;
    stopped_ = true;
    // The handles are moved out, so tunnel() and linkBroken see none from here on.
    att = std::move(att_);
    tunnel = std::move(tunnel_);
    link = std::move(link_);
    carrier = std::move(carrier_);
    established = established_;
  }

  // Only an established session's attempt is finished here: C_CANCELLED for a caller's stop,
  // S_DIED_WITHIN_60S otherwise.
  if (att && established != std::chrono::system_clock::time_point{}) {
    if (byCaller) {
      finish(*e_.rec_, att.get(), "C_CANCELLED", "handshake", "", reason);
    } else {
      finish(*e_.rec_, att.get(), "S_DIED_WITHIN_60S", "handshake", "",
             "tunnel stopped before 60 s: " + reason);
    }
  }
  if (link) link->Close();
  // The carrier may be the same link as the bridge; it is closed once.
  if (carrier && carrier != link) carrier->Close();
  if (tunnel) tunnel->Close();

  auto uptime = uptimeSeconds();
  e_.rec_->Lifecycle("tunnel-stop", "", reason, id_, uptime);
  {
    std::lock_guard writing(markerMu_);
    e_.removeFile(kMarkerFile);
  }
  e_.log_.Infof("════ session %s stopped: reason=%s uptime=%ds", id_, reason, uptime);
  // The last state goes out while this session still holds the engine, so
  // a connect accepted from now on never sees it.
  e_.finishSession(this, lastState);

  // A fresh context bounded by 5 s, since the session's own is cancelled by now.
  auto flushed = e_.FlushTelemetry(base::Context::background().withTimeout(kStopFlushLimit));
  if (!flushed) {
    e_.log_.Warnf("telemetry not uploaded on stop (it stays buffered): %s", flushed.error().text());
  }
}

hub::Access session::grant() const {
  std::lock_guard lock(mu_);
  // An empty Access when no grant was set.
  return access_.value_or(hub::Access{});
}

void session::setGrant(hub::Access grant) {
  std::lock_guard lock(mu_);
  access_ = std::move(grant);
}

std::shared_ptr<wg::Tunnel> session::tunnel() const {
  std::lock_guard lock(mu_);
  return tunnel_;
}

void session::carryThrough(std::shared_ptr<ladder::Link> link) {
  std::uint16_t port;
  {
    std::lock_guard lock(mu_);
    carrier_ = link;
    port = tunnelPort_;
  }
  // Admits only once the bind is open; otherwise tunnelBindOpened admits later, so the order of
  // the two calls does not matter.
  if (link && port != 0) link->Admit(port);
}

void session::tunnelBindOpened(std::uint16_t port) {
  std::shared_ptr<ladder::Link> carrier;
  {
    std::lock_guard lock(mu_);
    tunnelPort_ = port;
    carrier = carrier_;
  }
  if (carrier) carrier->Admit(port);
}

}  // namespace orvane::core
