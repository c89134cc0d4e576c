// The engine in the lab's client namespace against the lab's control-plane
// API, in a mount namespace of its own where, as on a host that reaches the
// operator, the web host is the resolver and the lab CA the trust store.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/file.h"
#include "base/run.h"
#include "core/engine.h"
#include "identity/secret_store.h"
#include "kit/kit.h"
#include "lab.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One lab for the program; the death test's child joins it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("mgeng"));

// A scratch folder that goes with the object.
struct scratch {
  scratch() {
    char pattern[] = "/tmp/orvane-engine-api-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~scratch() { fs::remove_all(path); }
  fs::path path;
};

// Moves the calling thread, and so every thread it starts later, into the
// lab's client namespace and a mount namespace of its own in which the web
// host resolves names and the lab CA is the system trust store.
base::Status enterLabClient(const lab::Lab& lab, const fs::path& dir) {
  base::Fd netns(::open(("/run/netns/" + lab.client().netns).c_str(), O_RDONLY | O_CLOEXEC));
  if (!netns || ::setns(netns.get(), CLONE_NEWNET) != 0)
    return base::fail(base::systemError("setns " + lab.client().netns, errno));
  if (::unshare(CLONE_NEWNS) != 0) return base::fail(base::systemError("unshare", errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return base::fail(base::systemError("mount --make-rprivate /", errno));
  }
  auto hosts = dir / "hosts", resolver = dir / "resolv.conf";
  if (auto s = base::WriteFileAtomic(hosts, "127.0.0.1 localhost\n", 0644); !s) return s;
  if (auto s = base::WriteFileAtomic(resolver, "nameserver " + lab.web().ipv4 + "\n", 0644); !s)
    return s;
  const std::pair<std::string, std::string> binds[] = {
      {hosts.string(), "/etc/hosts"},
      {resolver.string(), "/etc/resolv.conf"},
      {LAB_CA_PATH, "/etc/ssl/certs/ca-certificates.crt"},
  };
  for (const auto& [from, onto] : binds) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return base::fail(base::systemError("bind " + from + " onto " + onto, errno));
    }
  }
  return {};
}

// Holds the refresh that stored the older catalog before it makes that the
// catalog in use, until the test lets it go.
class refreshGate {
 public:
  void onLog(std::string_view line) {
    std::unique_lock lock(mu_);
    if (line.find("bootstrap → 200") != std::string_view::npos) ++answers_;
    if (line.find("engine: catalog v4 stored") != std::string_view::npos) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    changed_.notify_all();
  }
  bool waitHeld() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 60s, [&] { return held_; });
  }
  bool waitAnswers(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 60s, [&] { return answers_ >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int answers_ = 0;
  bool held_ = false;
  bool released_ = false;
};

#define REQUIRE(cond, ...)                                            \
  do {                                                                \
    if (!(cond)) {                                                    \
      std::fprintf(stderr, "%s\n", fmt::format(__VA_ARGS__).c_str()); \
      return 1;                                                       \
    }                                                                 \
  } while (0)

// Two refreshes at once: the first fetches v4 (the lab serving a rolled-back
// catalog), the second v5. The first is held once the store took v4 while
// the second fetches v5 and, unless it must wait its turn, stores it and
// makes it the catalog in use. Then the first goes on. Returns the exit
// status for the test.
int refreshesRacingForTheStore() {
  scratch dir;
  const lab::Lab& lab = lab::LabEnvironment::Get();
  auto entered = enterLabClient(lab, dir.path);
  REQUIRE(entered, "{}", entered ? "" : entered.error().text());
  REQUIRE(lab.Admin("POST", "/faults", R"({"catalog_rollback":true})"), "faults not set");

  refreshGate gate;
  core::Config cfg;
  cfg.StateDir = (dir.path / "state").string();
  cfg.NetworkID = kit::NetworkID();
  cfg.APIBase = fmt::format("https://api.orvane.test:{}", lab.apiPort());
  cfg.TrustRoots = kit::TrustRoots();
  cfg.Platform = "linux";
  cfg.Secrets = std::make_shared<identity::FileStore>(dir.path / "identity.bin");
  cfg.Log = logx::Logger([&](logx::Level, std::string_view line) { gate.onLog(line); });
  auto engine = core::Engine::New(std::move(cfg));
  REQUIRE(engine, "{}", engine ? "" : engine.error().text());
  auto& e = **engine;

  auto refresh = [&] {
    return e.RefreshCatalog(base::Context::background().withTimeout(60s), true);
  };
  auto older = std::async(std::launch::async, refresh);
  if (!gate.waitHeld()) {
    gate.release();
    auto never = older.get();
    REQUIRE(false, "the first refresh never stored v4: {}",
            never ? "it kept another" : never.error().text());
  }
  REQUIRE(lab.Admin("POST", "/reset-faults", "{}"), "faults not reset");
  auto newer = std::async(std::launch::async, refresh);
  REQUIRE(gate.waitAnswers(2), "the second refresh got no answer");
  // Storing and adopting v5 takes a moment; with the refreshes in turn the
  // second waits for the first and this runs out.
  newer.wait_for(5s);
  gate.release();

  auto first = older.get(), second = newer.get();
  REQUIRE(first && second, "a refresh failed: {} {}", first ? "" : first.error().text(),
          second ? "" : second.error().text());
  auto inUse = e.anyCatalog();
  REQUIRE(inUse && inUse->Version == 5, "the catalog in use is v{} while the store holds v5",
          inUse ? inUse->Version : 0);
  return 0;
}

TEST(EngineRefresh, TheCatalogInUseIsTheOneStoredLast) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(refreshesRacingForTheStore()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::testing
