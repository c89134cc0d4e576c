/*
 * Tests the engine against its own temporary state directory and a loopback socket that takes
 * connections but never answers, so a connect stays in its catalog phase until it is stopped or
 * cancelled. Each test builds its engine through newEngine, which feeds every published state into
 * a StateLog. The test thread then waits on phases and inspects the files the engine leaves in the
 * directory. Connect blocks until its connect ends, so connects that should be accepted run on
 * std::async threads, while the test thread sends refused connects, Disconnect or a cancellation.
 */
#include "core/engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/file.h"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The one trust root of every config() built here. The spoiling cases either replace it or keep it
// as the valid first entry.
constexpr const char* kRoot = "wZTlxVzDNfRc/+s3uAjw12J2+tQFPc8YivWwZFZSIU0=";

// Every published state, in order, with a way to wait for a phase.
class StateLog {
 public:
  void add(const State& s) {
    std::lock_guard lock(mu_);
    states_.push_back(s);
    changed_.notify_all();
  }
  // Scans from index `from` on every wake-up and returns the first matching state. After 10s it
  // records a non-fatal failure and returns a default State. `from` skips earlier states: when a
  // first connect published catalog at 0 and failed at 1, from=2 finds only the next connect's
  // catalog.
  State waitFor(const std::string& phase, size_t from = 0) {
    std::unique_lock lock(mu_);
    State found;
    // The predicate runs under mu_, and add's notify_all wakes it after each new state.
    bool ok = changed_.wait_for(lock, 10s, [&] {
      for (size_t i = from; i < states_.size(); ++i) {
        if (states_[i].Phase == phase) {
          found = states_[i];
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "no state " << phase;
    return found;
  }
  std::vector<std::string> phases() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& s : states_) out.push_back(s.Phase);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<State> states_;
};

// An API that takes connections and never answers: a connect against it
// stays in its catalog phase until it is stopped.
class SilentAPI {
 public:
  // The zeroed address leaves port 0, so bind takes a free loopback port, and getsockname reads
  // the chosen port back. The kernel completes connections into the listen backlog, but nothing
  // accepts or reads them, so the client's TLS handshake never gets a reply. A constructor cannot
  // use ASSERT, hence ADD_FAILURE.
  SilentAPI() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_.get(), 16) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
    }
    // fd_ stays open for the fixture's lifetime, so this port stays held and silent for every
    // engine in the test.
    url_ = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  const std::string& url() const { return url_; }

 private:
  base::Fd fd_;
  std::string url_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. TearDown
    // removes the whole directory.
    char pattern[] = "/tmp/orvane-engine-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Config config() {
    Config c;
    c.StateDir = dir_.string();
    c.NetworkID = "orvane";
    c.APIBase = api_.url();
    c.TrustRoots = {kRoot};
    c.Platform = "linux";
    c.Secrets = std::make_shared<identity::FileStore>(dir_ / "identity.bin");
    // The engine logs from its own threads, so lines are collected under logMu_.
    c.Log = logx::Logger([this](logx::Level, std::string_view m) {
      std::lock_guard lock(logMu_);
      logLines_.emplace_back(m);
    });
    return c;
  }

  std::unique_ptr<Engine> newEngine() {
    auto e = Engine::New(config());
    EXPECT_TRUE(e) << e.error().text();
    (*e)->OnState([this](const State& s) { states_.add(s); });
    return std::move(*e);
  }

  SilentAPI api_;
  fs::path dir_;
  std::mutex logMu_;
  std::vector<std::string> logLines_;
  StateLog states_;
};

// Each case spoils one field of an otherwise valid config and checks the exact error text. A bad
// root is quoted with at most ten characters, then an ellipsis.
TEST_F(EngineTest, NewRefusesAnIncompleteConfiguration) {
  struct Case {
    const char* name;
    std::function<void(Config&)> spoil;
    const char* error;
  };
  const Case cases[] = {
      {"no state dir", [](Config& c) { c.StateDir.clear(); },
       "core: StateDir, NetworkID and APIBase are required"},
      {"no network", [](Config& c) { c.NetworkID.clear(); },
       "core: StateDir, NetworkID and APIBase are required"},
      {"no api", [](Config& c) { c.APIBase.clear(); },
       "core: StateDir, NetworkID and APIBase are required"},
      {"no secrets", [](Config& c) { c.Secrets.reset(); }, "core: no secret store"},
      {"no roots", [](Config& c) { c.TrustRoots.clear(); }, "core: no trust roots"},
      {"31-byte root",
       [](Config& c) {
         c.TrustRoots = {kRoot, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="};
       },
       "core: trust root \"AAAAAAAAAA…\" is not an Ed25519 key"},
      {"not base64", [](Config& c) { c.TrustRoots = {"short"}; },
       "core: trust root \"short\" is not an Ed25519 key"},
  };
  // A fresh config for each case keeps one spoil from leaking into the next.
  for (const auto& tc : cases) {
    auto cfg = config();
    tc.spoil(cfg);
    auto e = Engine::New(std::move(cfg));
    ASSERT_FALSE(e) << tc.name;
    EXPECT_EQ(e.error().text(), tc.error) << tc.name;
  }
}

TEST_F(EngineTest, StartsIdleWithNothingStored) {
  auto e = newEngine();
  // UpdatedAt 0 marks a state that has never been published; a fresh engine writes no state or
  // request file.
  EXPECT_EQ(base::dumpCompact(base::Json(e->State())), R"({"phase":"idle","updated_at":0})");
  EXPECT_FALSE(e->HolderState());
  EXPECT_FALSE(e->LastRequest());
  std::lock_guard lock(logMu_);
  EXPECT_NE(std::find_if(
                logLines_.begin(), logLines_.end(),
                [](const std::string& l) { return l.starts_with("engine: ready platform=linux"); }),
            logLines_.end());
}

TEST_F(EngineTest, ConnectPublishesWritesItsFilesAndRefusesASecondSession) {
  auto e = newEngine();
  Request first;
  first.Country = "DE";
  first.KillSwitch = true;
  // Connect blocks until the silent API's connect ends, so it runs on another thread.
  auto firstDone = std::async(std::launch::async,
                              [&] { return e->Connect(base::Context::background(), first); });
  auto catalog = states_.waitFor(kPhaseCatalog);
  EXPECT_EQ(catalog.Country, "DE");
  EXPECT_EQ(catalog.AttemptID.size(), 32u);
  EXPECT_GT(catalog.UpdatedAt, 0);

  Request second;
  second.Country = "NL";
  // The refusal carries both a readable text and the SessionRunning kind that callers test with
  // as<>.
  auto refused = e->Connect(base::Context::background(), second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "core: a session is already running");
  EXPECT_NE(refused.error().as<SessionRunning>(), nullptr);
  EXPECT_EQ(e->State(), catalog) << "the running session is untouched";
  ASSERT_TRUE(e->LastRequest());
  // The refused request was still stored, so the request file is written before the session check,
  // while the published state stays the first connect's.
  EXPECT_EQ(e->LastRequest()->Country, "NL") << "the request file is rewritten first";
  EXPECT_EQ(e->LastRequest()->StartedBy, "app");
  EXPECT_TRUE(fs::exists(dir_ / "session.json")) << "the running session's marker was taken";
  EXPECT_EQ(base::ReadFile(dir_ / "telemetry.jsonl").value_or("").find("session-lost"),
            std::string::npos)
      << "the running session was reported lost";

  // An empty reason still yields Text "user", and the Stage is handshake even though the last
  // published phase is catalog.
  e->Disconnect("");
  auto result = firstDone.get();
  ASSERT_FALSE(result);
  auto* failure = result.error().as<Failure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->Outcome, "C_CANCELLED");
  EXPECT_EQ(failure->Stage, "handshake");
  EXPECT_EQ(failure->Text, "user");
  EXPECT_EQ(failure->AttemptID, catalog.AttemptID);

  // The stop's "idle" is the session's last word: the cancelled connect
  // returns its failure to its caller but publishes nothing after it.
  states_.waitFor(kPhaseIdle);
  // Exactly two phases: a stop publishes idle and never failed.
  EXPECT_EQ(states_.phases(), (std::vector<std::string>{kPhaseCatalog, kPhaseIdle}));

  // The state file follows the published state.
  auto last = e->State();
  // state.json is written on the publisher thread, so the file can lag State(); this polls for up
  // to 100 × 10ms = 1s.
  for (int i = 0; i < 100 && e->HolderState() != last; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(e->HolderState(), last);
}

TEST_F(EngineTest, OnlyAConnectThatGetsItsSessionIsReportedStarted) {
  auto e = newEngine();
  Request r;
  r.Country = "DE";
  std::atomic<int> started{0};
  std::atomic<bool> publishedBeforeStart{false};
  auto first = std::async(std::launch::async, [&] {
    return e->Connect(base::Context::background(), r, [&] {
      // Records whether any state was published before the callback ran; none must have been.
      publishedBeforeStart = !states_.phases().empty();
      ++started;
    });
  });
  states_.waitFor(kPhaseCatalog);
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(publishedBeforeStart) << "reported before the connect runs";

  bool refusedStarted = false;
  auto refused = e->Connect(base::Context::background(), r, [&] { refusedStarted = true; });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().as<SessionRunning>(), nullptr);
  EXPECT_FALSE(refusedStarted);

  e->Disconnect("user");
  EXPECT_FALSE(first.get());
  EXPECT_EQ(started, 1);
}

TEST_F(EngineTest, CancellingTheCallerStopsTheConnect) {
  auto e = newEngine();
  // Cancelling the caller's context, unlike Disconnect, ends the connect with Text "cancelled" and
  // publishes failed.
  auto caller = base::Context::background().withCancel();
  Request r;
  r.Country = "DE";
  auto done = std::async(std::launch::async, [&] { return e->Connect(caller, r); });
  states_.waitFor(kPhaseCatalog);
  caller.cancel();
  auto result = done.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().as<Failure>()->Text, "cancelled");
  states_.waitFor(kPhaseFailed);

  // The session is gone: a new connect is accepted.
  auto again =
      std::async(std::launch::async, [&] { return e->Connect(base::Context::background(), r); });
  // from=2 skips the first connect's catalog and failed states.
  states_.waitFor(kPhaseCatalog, 2);
  e->Disconnect("user");
  EXPECT_FALSE(again.get());
}

// A connect accepted right after a stop owns the state from then on: the
// old session's end never overwrites it.
TEST_F(EngineTest, AStoppedSessionNeverPublishesOverTheNextOne) {
  auto e = newEngine();
  Request r;
  r.Country = "DE";
  // Five rounds give the race between a stopping session and the next connect several chances to
  // show.
  for (int round = 0; round < 5; ++round) {
    auto first =
        std::async(std::launch::async, [&] { return e->Connect(base::Context::background(), r); });
    for (int i = 0; i < 200 && e->State().Phase != kPhaseCatalog; ++i)
      std::this_thread::sleep_for(5ms);
    auto stopping = std::async(std::launch::async, [&] { e->Disconnect("user"); });
    // The next connect is taken as soon as the engine is free.
    std::future<base::Status> second;
    // A connect that returns within 50ms was refused because the engine was not yet free. One
    // still running after 50ms was accepted, so the loop stops. This is at most 400 tries, about
    // 20s.
    for (int i = 0; i < 400; ++i) {
      second = std::async(std::launch::async,
                          [&] { return e->Connect(base::Context::background(), r); });
      if (second.wait_for(50ms) == std::future_status::timeout) break;
      ASSERT_NE(second.get().error().as<SessionRunning>(), nullptr);
    }
    stopping.get();
    first.get();
    auto s = e->State();
    // The old session ended after the second connect was accepted, yet the state is still the
    // second connect's catalog.
    EXPECT_EQ(s.Phase, kPhaseCatalog) << "round " << round;
    EXPECT_NE(e->State().AttemptID, "");
    e->Disconnect("user");
    second.get();
    EXPECT_EQ(e->State().Phase, kPhaseIdle);
  }
}

TEST_F(EngineTest, ConnectClosesAnAttemptParkedByAnOlderBuild) {
  auto e = newEngine();
  // A parked attempt file from an earlier run, written with mode 0600 as the engine's own files
  // are.
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "open-attempt.json",
                                    R"({"attempt_id":"parked","path":"ikev2"})", 0600));
  Request request;
  request.Country = "DE";
  auto done = std::async(std::launch::async,
                         [&] { return e->Connect(base::Context::background(), request); });
  states_.waitFor(kPhaseCatalog);
  e->Disconnect("user");
  done.get();

  EXPECT_FALSE(fs::exists(dir_ / "open-attempt.json"));
  auto telemetry = base::ReadFile(dir_ / "telemetry.jsonl").value_or("");
  // The connect removed the file and reported the parked attempt with outcome C_APP_KILLED.
  EXPECT_NE(telemetry.find(R"("outcome":"C_APP_KILLED")"), std::string::npos) << telemetry;
}

TEST_F(EngineTest, DisconnectWithoutSessionChangesNothing) {
  auto e = newEngine();
  e->Disconnect("user");
  EXPECT_EQ(e->State().Phase, kPhaseIdle);
  // With no session, Disconnect publishes nothing, so UpdatedAt stays 0.
  EXPECT_EQ(e->State().UpdatedAt, 0);
}

TEST_F(EngineTest, BrokenStateFilesReadAsAbsent) {
  auto e = newEngine();
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "state.json", "{not json"));
  // Valid JSON that is a string, not an object, reads as absent just like text that does not
  // parse.
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "connect-request.json", R"("DE")"));
  EXPECT_FALSE(e->HolderState());
  EXPECT_FALSE(e->LastRequest());
}

TEST_F(EngineTest, IntnStaysInRange) {
  auto e = newEngine();
  std::set<int> seen;
  // 1000 draws of Intn(5) must hit all five values and nothing else; a missing value has odds of
  // about 5 × 0.8^1000.
  for (int i = 0; i < 1000; ++i) seen.insert(e->Intn(5));
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace orvane::core
