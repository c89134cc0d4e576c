/*
 * Builds the service process around the engine. newHost checks the platform directories and opens
 * the log, then fills the engine config from the kit and the platform. It then wires network
 * control, the network watcher and the control-socket server to the engine through callbacks that
 * capture raw pointers, so the order of teardown matters. start clears leftovers, starts watching,
 * opens the socket and uploads the previous run's telemetry on its own thread, and stop takes
 * these down again in a fixed order. connect and disconnect coordinate through the shared
 * callerWishes state, and watchClock turns wall-clock jumps into wakes.
 */
#include "cmd/orvanesvc/host.h"

#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>

#include "cmd/orvanesvc/platform_linux.h"
#include "cmd/orvanesvc/timings.h"
#include "identity/secret_store.h"
#include "kit/kit.h"

namespace orvane::svc {

namespace {

// watchClock samples the clock every 5 seconds, so any gap above the 30-second wake gap means
// ticks were missed, as during a suspend.
constexpr auto kClockTick = std::chrono::seconds(5);
constexpr auto kWakeGap = std::chrono::seconds(30);
// The startup upload may run for 30 seconds in the background; the final upload in stop blocks
// shutdown, so it gets only 8.
constexpr auto kStartupFlushLimit = std::chrono::seconds(30);
constexpr auto kStopFlushLimit = std::chrono::seconds(8);

// Marks every socket the engine dials itself, so its traffic bypasses the
// tunnel routing and the kill switch.
base::Status markSocket(const std::string&, const std::string&, int fd) {
  std::uint32_t mark = kFwmark;
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
    return base::fail(base::systemError("setsockopt SO_MARK", errno));
  }
  return {};
}

}  // namespace

// The values follow the field order of hostPaths: logDir, stateDir, socketDir, socketPath.
hostPaths platformPaths() { return {kLogDir, kStateDir, kSocketDir, kSocketPath}; }

// This depends on the class's declaration order: log_ reads paths_.logDir, logger_ comes from
// log_, and net_ takes wishes_, which is declared before it.
host::host(hostPaths paths)
    : paths_(std::move(paths)),
      log_(std::filesystem::path(paths_.logDir) / "vpn2.log"),
      logger_(log_.logger()),
      net_(wishes_, logger_, paths_.stateDir) {}

host::~host() {
  startupFlushCtx_.cancel();
  if (startupFlush_.joinable()) startupFlush_.join();
  // The engine's last publications still reach the server, so the engine
  // goes first.
  if (ipc_) ipc_->close();
  // The watcher's callback holds a raw engine pointer, so it must be gone before engine_ is reset.
  watch_.reset();
  engine_.reset();
  ipc_.reset();
}

base::Result<std::unique_ptr<host>> host::newHost() {
  if (auto dirs = platformDirs(); !dirs) return base::fail(dirs.error());
  // The constructor is private, so plain new is used instead of make_unique.
  std::unique_ptr<host> h(new host(platformPaths()));
  if (auto opened = h->log_.open(); !opened) return base::fail(opened.error());

  h->logf(logx::kInfo, "W2V-188: service starting — %s version=%s build=%s kit=%s dir=%s",
          kPlatform, kit::Version(), kit::BuildID(), logx::Flag(kit::Carried()), h->paths_.logDir);
  // A missing kit is only logged; the host still starts.
  if (!kit::Carried()) {
    h->logf(logx::kError, "W2V-188: this build carries no connection kit — every call will fail");
  }

  core::Config cfg;
  cfg.StateDir = h->paths_.stateDir;
  cfg.NetworkID = kit::NetworkID();
  cfg.APIBase = kit::APIBase();
  cfg.TrustRoots = kit::TrustRoots();
  cfg.Platform = kPlatform;
  cfg.AppVersion = kit::Version();
  cfg.OSVersion = osVersion();
  cfg.Build = kit::BuildID();
  cfg.TenantKey = kit::TenantKey();
  cfg.Secrets =
      std::make_shared<identity::FileStore>(std::filesystem::path(cfg.StateDir) / "identity.bin");
  // This captures a raw pointer to net_. It stays valid because the destructor resets engine_
  // explicitly before net_ is destroyed.
  cfg.Hooks.OpenTUN = [net = &h->net_](const core::TunSettings& settings) {
    return net->openTUN(settings);
  };
  cfg.Hooks.Sockets.Fwmark = kFwmark;
  cfg.Hooks.Control = markSocket;
  cfg.Hooks.Memory = memory;
  cfg.Log = h->logger_;
  // A timings value that applyTimings rejects makes newHost fail as a whole; an accepted one is
  // logged as a warning.
  if (const char* timings = std::getenv(kTimingsVariable)) {
    if (auto paced = applyTimings(timings, cfg); !paced) {
      h->logf(logx::kError, "W2V-188: %s refused: %s", kTimingsVariable, paced.error().text());
      return base::fail(std::string(kTimingsVariable) + ": " + paced.error().text());
    }
    h->logf(logx::kWarn, "W2V-188: timings re-paced by %s=%s", kTimingsVariable, timings);
  }

  auto engine = core::Engine::New(std::move(cfg));
  if (!engine) {
    h->logf(logx::kError, "W2V-188: the engine did not start: %s", engine.error().text());
    return base::fail(engine.error());
  }
  h->engine_ = std::move(*engine);
  // The engine's own connect callbacks exist only after this point, which is why network and
  // watcher wiring follows its creation.
  h->net_.onTunnelLost(
      [e = h->engine_.get()](const std::string& reason) { e->TunnelLost(reason); });
  h->watch_ = std::make_unique<netwatch>(
      h->logger_,
      [e = h->engine_.get()](const std::string& key, const std::string& type, bool online) {
        e->NetworkChanged(key, type, online);
      },
      netwatch::Options{});
  // The server's constructor reads engine().State() to seed its cached state line, so the engine
  // must exist first.
  h->ipc_ = std::make_unique<server>(*h);
  h->engine_->OnState([ipc = h->ipc_.get()](const core::State& s) { ipc->pushState(s); });
  return h;
}

void host::start() {
  // What a killed run left (its kill-switch table, interface, rules,
  // resolver) goes before anyone can ask for a new tunnel.
  net_.clearLeftovers();
  // The network watcher starts before the socket opens, so uplink reports reach the engine before
  // any caller does.
  watch_->watch();
  // A listen failure is only logged. The service keeps running without a control socket.
  if (auto listening = ipc_->listen(paths_.socketDir, paths_.socketPath); !listening) {
    logf(logx::kError, "W2V-188: the door did not open: %s — the app cannot reach the service",
         listening.error().text());
  }
  // The thread gets a 30-second child of startupFlushCtx_, so cancelling startupFlushCtx_ in stop
  // or the destructor cuts the upload short. It logs only when a positive count was sent.
  startupFlush_ = std::jthread([this, ctx = startupFlushCtx_.withTimeout(kStartupFlushLimit)] {
    auto sent = engine_->FlushTelemetry(ctx);
    if (sent && *sent > 0)
      logf(logx::kInfo, "W2V-188: telemetry of the previous run sent=%d", *sent);
  });
}

void host::stop(const std::string& reason) {
  logf(logx::kInfo, "W2V-188: service stopping (%s)", reason);
  // Marking the stop first makes later connectAsked calls return nothing, so no new connect can
  // begin during teardown.
  wishes_.stopping();
  disconnect(reason);
  startupFlushCtx_.cancel();
  // The startup upload is cancelled and joined before the final 8-second upload, so the two never
  // run together.
  if (startupFlush_.joinable()) startupFlush_.join();
  (void)engine_->FlushTelemetry(base::Context::background().withTimeout(kStopFlushLimit));
  ipc_->close();
  net_.close();
  // The log closes last, so every earlier step can still write to it.
  log_.close();
}

base::Status host::connect(core::Request request) {
  auto call = wishes_.connectAsked();
  // connectAsked returns empty only once stopping() has been called.
  if (!call) return base::fail("the service is stopping");
  watch_->refresh("connect");

  // The flag is copied because request is moved into Connect.
  bool killSwitch = request.KillSwitch;
  auto result = engine_->Connect((*call)->context(), std::move(request),
                                 [&] { wishes_.connectStarted(*call, killSwitch); });
  // connectEnded runs whatever Connect returned, so a failed connect is not left counted as in
  // flight.
  wishes_.connectEnded(*call);
  return result;
}

void host::disconnect(const std::string& reason) {
  // stopAsked hands back the contexts of connects still in flight; each is cancelled below.
  auto connecting = wishes_.stopAsked();
  // The session is stopped first, so it ends with the caller's reason; the
  // cancel then covers a connect that had not created its session yet.
  engine_->Disconnect(reason);
  for (const auto& ctx : connecting) ctx.cancel();
  // A block left holding by a tunnel that died earlier goes as well.
  net_.releaseHold("disconnect: " + reason);
}

void host::wake() {
  logf(logx::kInfo, "W2V-188: the machine woke up");
  watch_->refresh("wake");
  engine_->Wake();
}

// previous moves forward every tick, so each gap is measured between consecutive ticks. For
// example, a 10-minute suspend gives a gap of about 600 s, which is one wake. A backward jump
// gives a negative gap and is ignored.
void host::watchClock(const base::Context& stopped) {
  auto previous = std::chrono::system_clock::now();
  while (stopped.sleep(kClockTick)) {
    auto now = std::chrono::system_clock::now();
    if (auto gap = wakeGap(previous, now)) {
      logf(logx::kInfo, "W2V-188: the clock jumped by %s → treated as a wake",
           compactDuration(*gap));
      wake();
    }
    previous = now;
  }
}

base::Status host::setKillSwitch(bool on) { return net_.setKillSwitch(on); }

// A gap of 30 s or less, including any negative gap, is no wake. A larger one is rounded to the
// nearest second, so 3725.4 s becomes 3725 s.
std::optional<std::chrono::seconds> wakeGap(std::chrono::system_clock::time_point previous,
                                            std::chrono::system_clock::time_point now) {
  auto gap = now - previous;
  if (gap <= kWakeGap) return std::nullopt;
  return std::chrono::round<std::chrono::seconds>(gap);
}

std::string compactDuration(std::chrono::seconds d) {
  auto total = d.count();
  // For 3725 s this gives hours 1, minutes 2 and seconds 5, so "1h2m5s". Once hours are shown,
  // zero minutes and seconds are printed too, as in "2h0m0s".
  auto hours = total / 3600, minutes = total % 3600 / 60, seconds = total % 60;
  if (hours > 0) return fmt::format("{}h{}m{}s", hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}m{}s", minutes, seconds);
  return fmt::format("{}s", seconds);
}

}  // namespace orvane::svc
