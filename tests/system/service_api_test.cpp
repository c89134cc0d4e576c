// The real service against the lab's control-plane API, both inside the
// service's network namespace: catalog refreshes, telemetry and release.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/file.h"
#include "base/json.h"
#include "service_sandbox.h"

extern char** environ;

namespace orvane::testing {
namespace {

using base::Json;

// The lab API listening on api.orvane.test:443 inside the service's network
// namespace, for as long as this object lives.
class LabAPIBeside {
 public:
  explicit LabAPIBeside(const ServiceSandbox& sandbox) {
    std::vector<std::string> args = {"nsenter",    "-t",        std::to_string(sandbox.pid()),
                                     "-n",         "--",        "python3",
                                     LAB_API_PATH, "--seal",    LAB_SEAL_PATH,
                                     "--listen",   "127.0.0.1", "--port",
                                     "443",        "--workdir", sandbox.root().string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    base::Fd readEnd(out[0]), writeEnd(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    int spawned = posix_spawnp(&pid_, "nsenter", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    // The first line says it listens.
    std::string line;
    char c;
    pollfd p{readEnd.get(), POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1 && ::read(readEnd.get(), &c, 1) == 1 && c != '\n') line += c;
    ready_ = line.find("\"port\"") != std::string::npos;
    output_ = std::move(readEnd);
  }
  ~LabAPIBeside() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  base::Fd output_;
};

class ServiceAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSandbox::Options options;
    options.hosts = "127.0.0.1 localhost api.orvane.test\n";
    options.trustedCAFile = LAB_CA_PATH;
    sandbox_ = std::make_unique<ServiceSandbox>(options);
    ASSERT_TRUE(sandbox_->start());
    lab_ = std::make_unique<LabAPIBeside>(*sandbox_);
    ASSERT_TRUE(lab_->ready()) << "the lab API did not start";
  }
  void TearDown() override {
    lab_.reset();
    sandbox_.reset();
  }

  Json call(const std::string& line) {
    auto j = base::parseJson(sandbox_->call(line));
    EXPECT_TRUE(j);
    return j.value_or(Json());
  }

  std::unique_ptr<ServiceSandbox> sandbox_;
  std::unique_ptr<LabAPIBeside> lab_;
};

TEST_F(ServiceAPITest, CatalogRefreshesFromTheAPIWithAndWithoutTheEntityTag) {
  const std::string answer =
      R"({"ok":true,"result":{"version":5,"countries":[{"iso":"DE","has_free":true,)"
      R"("has_paid":false,"cities":null,"nodes":1}],"chains":null}})";
  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog"})"),
            R"({"ok":true,"result":{"error":"no catalog"}})");
  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog","args":{"refresh":1}})"), answer);
  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog","args":{"refresh":1}})"), answer);  // not modified
  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog","args":{"refresh":2}})"), answer);  // whole again
  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog"})"), answer);

  auto log = sandbox_->log();
  EXPECT_NE(log.find("/v1/bootstrap → 304"), std::string::npos) << log;
  EXPECT_NE(log.find("catalog: catalog v5 applied: 1 nodes"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(sandbox_->stateDir() / "catalog.sealed.json"));
  auto telemetry = base::ReadFile(sandbox_->stateDir() / "telemetry.jsonl").value_or("");
  EXPECT_NE(telemetry.find("wg_catalog_ok"), std::string::npos);
}

// What the app saw itself is recorded as a closed attempt against the catalog
// in use; a second such call is a record of its own.
TEST_F(ServiceAPITest, AppAttemptIsRecorded) {
  ASSERT_EQ(base::Json::parse(sandbox_->call(R"({"cmd":"catalog","args":{"refresh":1}})"))["ok"],
            true);
  EXPECT_EQ(sandbox_->call(R"({"cmd":"appAttempt","args":{"outcome":"A_API_UNREACHABLE",)"
                           R"("stage":"catalog","code":"","text":"offline","kill_switch":true}})"),
            R"({"ok":true})");
  EXPECT_EQ(sandbox_->call(R"({"cmd":"appAttempt","args":{"outcome":"OK"}})"), R"({"ok":true})");
  EXPECT_EQ(base::Json::parse(sandbox_->call(R"({"cmd":"appAttempt","args":{"outcome":7}})"))["ok"],
            false);

  std::vector<base::Json> attempts;
  std::istringstream lines(base::ReadFile(sandbox_->stateDir() / "telemetry.jsonl").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    auto record = base::Json::parse(line);
    if (record.value("kind", "") == "attempt") attempts.push_back(record);
  }
  ASSERT_EQ(attempts.size(), 2u);
  const auto& failed = attempts[0];
  EXPECT_EQ(failed["outcome"], "A_API_UNREACHABLE");
  EXPECT_EQ(failed["stage"], "catalog");
  EXPECT_TRUE(failed["error_code"].is_null());
  EXPECT_EQ(failed["error_text"], "offline");
  EXPECT_EQ(failed["kill_switch"], true);
  EXPECT_EQ(failed["catalog_version"], 5);
  EXPECT_EQ(failed["network_type"], "unknown");
  EXPECT_EQ(failed["ladder_trace"], base::Json::array());
  EXPECT_TRUE(failed["endpoint"].is_null());
  EXPECT_TRUE(failed["alive_60s"].is_null());
  EXPECT_EQ(attempts[1]["outcome"], "OK");
  EXPECT_EQ(attempts[1]["alive_60s"], true);
  EXPECT_TRUE(attempts[1]["stage"].is_null());
  EXPECT_NE(failed["attempt_id"], attempts[1]["attempt_id"]);
}

TEST_F(ServiceAPITest, NoteFlushAndRelease) {
  EXPECT_EQ(sandbox_->call(R"({"cmd":"note","args":{"name":"demo_note","params":{"k":"v"}}})"),
            R"({"ok":true})");
  auto telemetry = base::ReadFile(sandbox_->stateDir() / "telemetry.jsonl").value_or("");
  EXPECT_NE(telemetry.find("demo_note"), std::string::npos) << telemetry;

  // An unregistered device keeps its records and sends nothing.
  EXPECT_EQ(sandbox_->call(R"({"cmd":"flush"})"), R"({"ok":true,"result":0})");
  EXPECT_EQ(sandbox_->call(R"({"cmd":"release"})"), R"({"ok":true})");
  EXPECT_NE(base::ReadFile(sandbox_->stateDir() / "telemetry.jsonl").value_or("").find("demo_note"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
