#include "core/session.h"

#include "base/crypto.h"
#include "core/engine.h"

namespace orvane::core {

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

session::session(Engine& e, Request req)
    : e_(e),
      id_("s-" + base::HexEncode(base::RandomBytes(4))),
      req_(std::move(req)),
      started_(std::chrono::steady_clock::now()),
      ctx_(base::Context::background().withCancel()) {}

std::optional<Failure> session::connect() {
  auto t0 = std::chrono::steady_clock::now();
  auto attemptID = base::HexEncode(base::RandomBytes(16));
  e_.log_.Infof("════ connect: country=%s entry=%s started_by=%s ks=%s ian=%s only_tls=%s attempt=%s session=%s",
                req_.Country, req_.EntryCountry, req_.StartedBy, logx::Flag(req_.KillSwitch),
                logx::Flag(req_.IncludeAllNetworks), logx::Flag(req_.OnlyTLS),
                logx::Short(attemptID), id_);
  e_.setState([&](core::State& s) {
    s = core::State{};
    s.Phase = kPhaseCatalog;
    s.Country = req_.Country;
    s.AttemptID = attemptID;
  });

  // Connecting goes on from the catalog, which this build cannot fetch yet:
  // the connect holds in phase "catalog" until it is stopped.
  ctx_.wait();
  return cancelled(attemptID, t0);
}

Failure session::cancelled(const std::string& attemptID, std::chrono::steady_clock::time_point t0) {
  auto reason = stopReason();
  e_.log_.Infof("connect cancelled (%s) after %.1fs attempt=%s", reason, secondsSince(t0),
                logx::Short(attemptID));
  Failure f;
  f.Outcome = "C_CANCELLED";
  f.Stage = "handshake";
  f.Text = reason;
  f.AttemptID = attemptID;
  return f;
}

void session::requestStop(const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    if (stopWhy_.empty()) stopWhy_ = reason;
  }
  ctx_.cancel();
}

std::string session::stopReason() const {
  std::lock_guard lock(mu_);
  return stopWhy_.empty() ? "user" : stopWhy_;
}

void session::stop(const std::string& reason) {
  requestStop(reason);
  teardown(reason);
  {
    std::unique_lock lock(mu_);
    connectEnded_.wait(lock, [&] { return !connecting_; });
  }
  e_.setState([](core::State& s) {
    auto tariff = s.TariffClass;
    s = core::State{};
    s.Phase = kPhaseIdle;
    s.TariffClass = tariff;
  });
}

void session::abandon(const Failure& failure) {
  requestStop("connect-failed");
  teardown("connect_failed:" + failure.Outcome);
  e_.setState([&](core::State& s) {
    s.Phase = kPhaseFailed;
    s.Failure = failure;
    s.ConnectedAt = 0;
  });
}

void session::connectFinished() {
  {
    std::lock_guard lock(mu_);
    connecting_ = false;
  }
  connectEnded_.notify_all();
}

void session::teardown(const std::string& reason) {
  std::lock_guard op(opMu_);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now() - started_).count();
  e_.log_.Infof("════ session %s stopped: reason=%s uptime=%ds", id_, reason,
                static_cast<long long>(uptime));
  e_.clearSession(this);
}

}  // namespace orvane::core
