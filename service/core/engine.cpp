/*
 * Engine runs one session at a time and owns the parts that session relies on: a catalog store, a
 * hub client, a telemetry recorder, an identity manager and a clock. New checks the configuration,
 * builds the parts and loads the cached catalog. Connect runs a session's connect on the caller's
 * thread and, on success, hands the session's run loop to a background task; the other entry
 * points forward to the running session. State edits are made under mu_ and queued, and one
 * publisher thread writes each queued state to state.json and passes it to the listeners in order.
 * The catalog is held as an immutable shared pointer, swapped under mu_ and refreshed through the
 * hub with an ETag.
 */
#include "core/engine.h"

#include <chrono>
#include <filesystem>

#include "base/crypto.h"
#include "base/file.h"
#include "base/tasks.h"
#include "contract/envelope.h"
#include "core/attempt.h"
#include "core/marker.h"
#include "core/session.h"

namespace orvane::core {

namespace {

constexpr const char* kStateFile = "state.json";
constexpr const char* kRequestFile = "connect-request.json";

// Packs 8 random bytes big-endian into the seed for rnd_, e.g. bytes 01 02 … 08 give
// 0x0102030405060708.
std::uint64_t randomSeed() {
  auto bytes = base::RandomBytes(8);
  std::uint64_t seed = 0;
  for (auto b : bytes) seed = seed << 8 | b;
  return seed;
}

}  // namespace

// Checks the configuration before anything is built: the three required settings, a secret store,
// and trust roots that each decode to exactly 32 bytes. An empty root list is refused. roots_ is
// set before buildParts because the catalog store takes the roots.
base::Result<std::unique_ptr<Engine>> Engine::New(Config cfg) {
  if (cfg.StateDir.empty() || cfg.NetworkID.empty() || cfg.APIBase.empty()) {
    return base::fail("core: StateDir, NetworkID and APIBase are required");
  }
  if (!cfg.Secrets) return base::fail("core: no secret store");
  std::vector<base::Bytes> roots;
  for (const auto& root : cfg.TrustRoots) {
    auto key = base::Base64Decode(root);
    if (!key || key->size() != 32) {
      return base::fail("core: trust root " + logx::Quote(logx::Short(root)) +
                        " is not an Ed25519 key");
    }
    roots.push_back(std::move(*key));
  }
  if (roots.empty()) return base::fail("core: no trust roots");

  std::unique_ptr<Engine> e(new Engine(std::move(cfg)));
  e->roots_ = std::move(roots);
  e->buildParts();
  // A cached catalog is loaded even when it has expired; validCatalog leaves it out later, while
  // anyCatalog still returns it.
  e->loadCachedCatalog();
  e->log_.Infof(
      "engine: ready platform=%s app=%s os=%s build=%s network=%s tenant_key=%s state_dir=%s",
      e->cfg_.Platform, e->cfg_.AppVersion, e->cfg_.OSVersion, e->cfg_.Build, e->cfg_.NetworkID,
      logx::Flag(!e->cfg_.TenantKey.empty()), e->cfg_.StateDir);
  return e;
}

// The hooks given to the parts capture this and call back into the engine. The Upload hook uses
// hub_, which is built last, but the hook only reaches hub_ when it is called.
void Engine::buildParts() {
  auto stateDir = std::filesystem::path(cfg_.StateDir);
  memory_ = std::make_shared<ladder::Memory>(stateDir / "ladder-memory.json");
  // The manager names itself in the log.
  ids_ = std::make_shared<identity::Manager>(cfg_.Secrets,
                                             lockfile::FileLock(stateDir / "signing.lock"), log_);
  clock_ = std::make_shared<hub::Clock>(stateDir / "clock.json", log_.With("clock"));
  store_ = std::make_unique<catalog::Store>(stateDir, cfg_.NetworkID, roots_, log_.With("catalog"),
                                            [this] { return now(); });

  telemetry::RecorderOptions recording;
  recording.AppVersion = cfg_.AppVersion;
  recording.OS = cfg_.OSVersion;
  recording.Log = log_.With("telemetry");
  recording.IncludeAllNetworks = [this] { return includeAllNetworks(); };
  recording.Upload = [this](const base::Context& ctx, const std::string& batchID,
                            const std::vector<std::string>& lines) {
    return hub_->Telemetry(ctx, batchID, lines);
  };
  rec_ = std::make_unique<telemetry::Recorder>(telemetry::Buffer(stateDir, log_.With("telemetry")),
                                               std::move(recording));

  hub::Config api;
  api.APIBase = cfg_.APIBase;
  // API endpoints come from whichever catalog is held at call time, expired or not.
  api.Endpoints = [this] { return apiEndpoints(); };
  api.Platform = cfg_.Platform;
  api.AppVersion = cfg_.AppVersion;
  api.OSVersion = cfg_.OSVersion;
  api.TenantKey = cfg_.TenantKey;
  api.Identity = ids_;
  api.Dial = hub::PlainDialer(std::chrono::seconds(10), cfg_.Hooks.Control);
  api.Clock = clock_;
  api.OnEvent = [this](std::string_view name, std::string_view reason) {
    rec_->Lifecycle(std::string(name), startedBy(), std::string(reason), sessionID(), -1);
  };
  api.Log = log_;
  hub_ = std::make_unique<hub::Client>(std::move(api));
}

void Engine::loadCachedCatalog() {
  auto cached = store_->Load();
  if (!cached) {
    log_.Infof("engine: no cached catalog");
    return;
  }
  log_.Infof("engine: cached catalog v%d (%d nodes, expired=%s)", cached->Catalog.Version,
             static_cast<int>(cached->Catalog.Nodes.size()), logx::Flag(cached->Expired));
  std::lock_guard lock(mu_);
  cat_ = std::make_shared<const catalog::Catalog>(std::move(cached->Catalog));
  etag_ = std::move(cached->ETag);
}

// The publisher thread starts here, so every state queued from now on is written out.
Engine::Engine(Config cfg) : cfg_(std::move(cfg)), log_(cfg_.Log), rnd_(randomSeed()) {
  state_.Phase = kPhaseIdle;
  publisher_ = std::jthread([this] { publishLoop(); });
}

// Background tasks are awaited first, so their state changes are queued before closing_ is set.
// The publisher only returns on an empty queue, so it writes out what remains before it exits.
Engine::~Engine() {
  tasks_.wait();
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  unpublishedReady_.notify_all();
  publisher_.join();
}

// Listeners are copied at each publication, so a new one receives states from the next publication
// on.
void Engine::OnState(Listener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

core::State Engine::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

// Reads the last published state back from state.json. A missing file or one that does not decode
// gives nothing.
std::optional<core::State> Engine::HolderState() const {
  auto j = readFile(kStateFile);
  if (!j) return std::nullopt;
  auto s = base::decode<core::State>(*j);
  if (!s) return std::nullopt;
  return *s;
}

std::optional<Request> Engine::LastRequest() const {
  auto j = readFile(kRequestFile);
  if (!j) return std::nullopt;
  auto r = base::decode<Request>(*j);
  if (!r) return std::nullopt;
  return *r;
}

// The request is saved before the session check, so LastRequest reflects it even when this connect
// is refused. Only one session may run: sess_ is set under mu_, and a second Connect fails with
// SessionRunning.
base::Status Engine::Connect(const base::Context& ctx, Request request,
                             const std::function<void()>& started) {
  if (request.StartedBy.empty()) request.StartedBy = "app";
  writeFile(kRequestFile, request);
  sweepOpenAttempt(cfg_.StateDir, *rec_, log_);
  // A connect refused because a session runs must not take that session's
  // marker for a lost one.
  reportLostSession(cfg_.StateDir, *rec_, log_, UnixSeconds(std::chrono::system_clock::now()),
                    sessionID());

  auto s = std::make_shared<session>(*this, request);
  {
    std::lock_guard lock(mu_);
    if (sess_) {
      return base::fail(base::Error::of(SessionRunning{}, "core: a session is already running"));
    }
    sess_ = s;
  }
  if (started) started();

  std::optional<Failure> failure;
  {
    // stopOnCancel lives only for this block, around connect().
    auto stopOnCancel = ctx.onCancel([s] { s->requestStop("cancelled"); });
    failure = s->connect();
  }
  // A failed session is abandoned before connectFinished. Only a session that connected gets its
  // run loop on a task.
  if (failure) s->abandon(*failure);
  s->connectFinished();
  if (failure) return base::fail(failure->toError());
  tasks_.start([s] { s->run(); });
  return {};
}

// A watchdog thread logs a dump of all tasks if the stop takes longer than 12 seconds. Cancelling
// stopDone cuts its sleep short, and the jthread is joined when the method returns.
void Engine::Disconnect(std::string reason) {
  auto s = runningSession();
  if (!s) return;
  if (reason.empty()) reason = "user";

  // A stop that hangs is reported with what every thread is doing.
  auto stopDone = base::Context::background().withCancel();
  std::jthread stopWatch([&] {
    constexpr auto kLimit = std::chrono::seconds(12);
    if (!stopDone.sleep(kLimit)) return;
    log_.Errorf("W2V-185: stop (%s) still running after %ds → \n%s", reason,
                static_cast<int>(kLimit.count()), base::DumpTasks(262144));
  });
  s->stop(reason);
  stopDone.cancel();
}

// Every reading is stored, but the method acts only on a change. online == offline_ holds exactly
// when the online flag flipped. The session is told only when the network is up.
void Engine::NetworkChanged(const std::string& key, const std::string& type, bool online) {
  std::shared_ptr<session> s;
  {
    std::lock_guard lock(mu_);
    bool changed = key != netKey_ || type != netType_ || online == offline_;
    netKey_ = key;
    netType_ = type;
    offline_ = !online;
    if (!changed) return;
    s = sess_;
  }
  log_.Infof("network: type=%s online=%s key=%s", type, logx::Flag(online), logx::Short(key));
  if (s && online) tasks_.start([s, type] { s->onNetworkChange(type); });
}

void Engine::Wake() {
  if (auto s = runningSession()) tasks_.start([s] { s->onWake("platform"); });
}

// Ignored unless a session is established and still running. The failure is then handed to a task
// rather than run on the caller's thread.
void Engine::TunnelLost(const std::string& reason) {
  auto s = runningSession();
  if (!s || !s->establishedAndRunning()) return;
  log_.Errorf("W2V-194: the tunnel interface is gone (%s) → the session ends as failed", reason);
  tasks_.start([s, reason] {
    s->fail(Failure{"S_EXTENSION_KILLED", "start", "", "tunnel interface lost: " + reason, ""},
            "interface lost: " + reason);
  });
}

// Returns a value in [0, n-1]; n must be at least 1. rnd_ has its own mutex, separate from mu_.
int Engine::Intn(int n) {
  std::lock_guard lock(rndMu_);
  return std::uniform_int_distribution<int>(0, n - 1)(rnd_);
}

// Sends the held ETag unless the call is forced or nothing valid is cached. Any failure falls back
// to a still-valid cached catalog. A 304 with no valid catalog sets force and tries once more
// without an ETag; a second 304 ends in the error after the loop.
base::Result<std::shared_ptr<const catalog::Catalog>> Engine::RefreshCatalog(
    const base::Context& ctx, bool force) {
  // A 304 without a usable catalog is asked again once, in full.
  for (int round = 0; round < 2; ++round) {
    auto valid = validCatalog();
    std::string etag;
    if (!force && valid) {
      std::lock_guard lock(mu_);
      etag = etag_;
    }
    auto answer = hub_->Bootstrap(ctx, etag);
    if (!answer) {
      if (valid) {
        log_.Warnf("catalog refresh failed (%s) → staying on cached v%d", answer.error().text(),
                   valid->Version);
        return valid;
      }
      log_.Errorf("W2V-174: catalog refresh failed and nothing usable is cached: %s",
                  answer.error().text());
      return base::fail(answer.error());
    }
    if (answer->NotModified) {
      if (valid) return valid;
      force = true;
      continue;
    }
    auto applied = adoptCatalog(answer->Envelope, answer->ETag);
    if (!applied) {
      // If the store refuses the envelope as not newer and nothing valid is held, the result is
      // reported as an expired catalog.
      if (applied.error().as<catalog::NotNewer>()) {
        if (valid) return valid;
        return base::fail(contract::NewCatalogError(
            contract::reject::kExpired, "the hub serves nothing newer than an expired catalog"));
      }
      if (valid) {
        log_.Errorf("W2V-174: fresh catalog rejected (%s) → staying on cached v%d",
                    applied.error().text(), valid->Version);
        return valid;
      }
      return base::fail(applied.error());
    }
    auto fresh = *applied;
    rec_->Logf("wg_catalog_ok", {{"version", std::to_string(fresh->Version)},
                                 {"nodes", std::to_string(fresh->Nodes.size())}});
    return fresh;
  }
  return base::fail(
      "catalog: the hub answered \"not modified\" to a request for the whole catalog");
}

// adoptMu_ serialises calls into the store, while mu_ is held only for the pointer swap, so
// readers of cat_ never wait on Apply.
base::Result<std::shared_ptr<const catalog::Catalog>> Engine::adoptCatalog(
    std::string_view envelope, const std::string& etag) {
  std::lock_guard adopting(adoptMu_);
  auto applied = store_->Apply(envelope, etag);
  if (!applied) return base::fail(applied.error());
  auto fresh = std::make_shared<const catalog::Catalog>(std::move(*applied));
  log_.Infof("engine: catalog v%d stored, taking it into use", fresh->Version);
  std::lock_guard lock(mu_);
  cat_ = fresh;
  etag_ = etag;
  return fresh;
}

// Returns 0 without flushing when there is no identity or it is not registered.
base::Result<std::size_t> Engine::FlushTelemetry(const base::Context& ctx) {
  auto id = ids_->Get();
  if (!id || !id->Registered()) return 0;
  auto flushed = rec_->Flush(ctx);
  if (flushed.Error) return base::fail(*flushed.Error);
  return flushed.Sent;
}

void Engine::Release(const base::Context& ctx) { hub_->Release(ctx); }

void Engine::Note(const std::string& name, std::map<std::string, std::string> params) {
  rec_->Logf(name, std::move(params));
}

void Engine::AppAttempt(const std::string& outcome, const std::string& stage,
                        const std::string& code, const std::string& text, bool killSwitch) {
  std::string netType;
  {
    std::lock_guard lock(mu_);
    netType = netType_;
  }
  auto valid = validCatalog();
  recordAppAttempt(*rec_, netType, valid ? valid->Version : 0, outcome, stage, code, text,
                   killSwitch);
}

// Labels lifecycle events "extension" while a session runs and "app" otherwise.
std::string Engine::startedBy() const { return runningSession() ? "extension" : "app"; }

std::string Engine::sessionID() const {
  auto s = runningSession();
  return s ? s->id() : std::string();
}

// With no session running, falls back to the last saved request; false if none was saved.
bool Engine::includeAllNetworks() const {
  if (auto s = runningSession()) return s->request().IncludeAllNetworks;
  auto last = LastRequest();
  return last && last->IncludeAllNetworks;
}

hub::APIEndpoints Engine::apiEndpoints() const {
  auto cat = anyCatalog();
  if (!cat) return {};
  return {cat->API.BaseURLs, cat->API.Addresses};
}

// A catalog whose ExpiresAt equals the current second still counts as valid.
std::shared_ptr<const catalog::Catalog> Engine::validCatalog() const {
  auto nowSeconds = UnixSeconds(now());
  std::lock_guard lock(mu_);
  if (!cat_ || cat_->ExpiresAt < nowSeconds) return nullptr;
  return cat_;
}

std::shared_ptr<const catalog::Catalog> Engine::anyCatalog() const {
  std::lock_guard lock(mu_);
  return cat_;
}

// The expiry checks in validCatalog and cachedGrant both go through clock_ rather than the bare
// system time.
std::chrono::system_clock::time_point Engine::now() const {
  return clock_->Now(std::chrono::system_clock::now());
}

void Engine::setState(const std::function<void(core::State&)>& edit) {
  {
    std::lock_guard lock(mu_);
    changeLocked(edit);
  }
  unpublishedReady_.notify_one();
}

// Edits from a session that is no longer sess_ are dropped, so a finished or replaced session
// cannot overwrite the state.
void Engine::setStateFor(const session* s, const std::function<void(core::State&)>& edit) {
  {
    std::lock_guard lock(mu_);
    if (sess_.get() != s) return;
    changeLocked(edit);
  }
  unpublishedReady_.notify_one();
}

// Applies the last state and clears sess_ in one critical section, so no other state change falls
// between them.
void Engine::finishSession(const session* s, const std::function<void(core::State&)>& lastState) {
  {
    std::lock_guard lock(mu_);
    if (sess_.get() != s) return;
    changeLocked(lastState);
    sess_.reset();
  }
  unpublishedReady_.notify_one();
}

// The caller holds mu_. Each change is stamped and queued as a full copy, so every publication is
// a snapshot.
void Engine::changeLocked(const std::function<void(core::State&)>& edit) {
  edit(state_);
  state_.UpdatedAt = UnixSeconds(std::chrono::system_clock::now());
  unpublished_.push_back(state_);
}

// One thread publishes, so "state.json" and every listener see the states in
// the order they were made, and no publication is made under mu_.
void Engine::publishLoop() {
  for (;;) {
    core::State next;
    std::vector<Listener> listeners;
    {
      std::unique_lock lock(mu_);
      unpublishedReady_.wait(lock, [&] { return closing_ || !unpublished_.empty(); });
      // The queue is empty after the wait only once closing_ is set, so queued states are still
      // written before the thread ends.
      if (unpublished_.empty()) return;
      next = std::move(unpublished_.front());
      unpublished_.pop_front();
      listeners = listeners_;
    }
    auto path = std::filesystem::path(cfg_.StateDir) / kStateFile;
    (void)base::WriteFileAtomic(path, base::dumpCompact(next));
    for (const auto& listener : listeners) listener(next);
  }
}

void Engine::writeFile(const std::string& name, const base::Json& value) {
  auto path = std::filesystem::path(cfg_.StateDir) / name;
  if (auto written = base::WriteFileAtomic(path, base::dumpCompact(value)); !written) {
    log_.Warnf("state file %s not written: %s", name, written.error().text());
  }
}

void Engine::removeFile(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(cfg_.StateDir) / name, ignored);
}

Engine::networkReading Engine::network() const {
  std::lock_guard lock(mu_);
  return {netKey_, netType_, offline_};
}

// A cached grant needs a tunnel IP and more than 599 seconds left, e.g. one expiring in 600
// seconds passes and one in 599 does not.
std::optional<hub::Access> Engine::cachedGrant() const {
  auto j = readFile(kGrantFile);
  if (!j) return std::nullopt;
  auto grant = base::decode<hub::Access>(*j);
  if (!grant || grant->tunnel_ip.empty()) return std::nullopt;
  constexpr auto kLeastLeft = std::chrono::seconds(599);
  if (std::chrono::system_clock::from_time_t(grant->expires_at) <= now() + kLeastLeft) {
    return std::nullopt;
  }
  return *grant;
}

// Collects the API addresses plus each node's entry points and TLS bridge for the platform hook. A
// hook that reports nothing logs nothing, and a "failed" outcome is recorded as "timeout".
void Engine::prepareResolve(const catalog::Catalog* cat, const std::string& occasion) {
  if (!cfg_.Hooks.PrepareResolve || !cat) return;
  std::vector<std::string> addresses = cat->API.Addresses;
  for (const auto& node : cat->Nodes) {
    for (const auto& point : node.EntryPoints) addresses.push_back(point.HostPort());
    if (node.TLS) addresses.push_back(node.TLS->HostPort());
  }
  auto [report, reported] = cfg_.Hooks.PrepareResolve(addresses);
  if (!reported) return;
  auto result = report.Outcome == "failed" ? std::string("timeout") : report.Outcome;
  std::map<std::string, std::string> params = {{"result", result},
                                               {"ms", std::to_string(report.Millis)},
                                               {"addresses", std::to_string(report.Addresses)},
                                               {"synthesized", std::to_string(report.Synthesized)},
                                               {"as_written", std::to_string(report.Failed)},
                                               {"network", report.NetType},
                                               {"when", occasion}};
  if (!report.Why.empty()) params["why"] = report.Why;
  rec_->Logf("nat64", std::move(params));
  log_.Infof(
      "W2V-174: resolve (%s): outcome=%s %dms addresses=%d synthesized=%d as_written=%d "
      "network=%s %s",
      occasion, report.Outcome, report.Millis, report.Addresses, report.Synthesized, report.Failed,
      report.NetType, report.Why);
}

// A missing file and an unparsable one both read as nothing.
std::optional<base::Json> Engine::readFile(const std::string& name) const {
  auto bytes = base::ReadFile(std::filesystem::path(cfg_.StateDir) / name);
  if (!bytes) return std::nullopt;
  auto j = base::parseJson(*bytes);
  if (!j) return std::nullopt;
  return *j;
}

std::shared_ptr<session> Engine::runningSession() const {
  std::lock_guard lock(mu_);
  return sess_;
}

}  // namespace orvane::core
