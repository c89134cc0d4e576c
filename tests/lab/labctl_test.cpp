// lab/labctl leaves the machine as it found it: after `down` (also a second
// one, one after an `up` that was killed with SIGKILL, and a `reap` once the
// lab's owner is gone) no namespace, no link on the host, no process and no
// run folder of the lab is left.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/run.h"
#include "lab.h"

extern char** environ;

namespace orvane::lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> namespaces(const std::string& labName) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/run/netns")) {
    auto name = e.path().filename().string();
    if (name.starts_with(labName + "-")) out.insert(name);
  }
  return out;
}

std::set<std::string> hostLinks() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/sys/class/net"))
    out.insert(e.path().filename().string());
  return out;
}

// What the lab has while it is up: the identities of its namespaces and the
// processes labctl recorded (pid and start time).
struct Footprint {
  std::set<std::string> netnsIds;  // "net:[inode]"
  std::set<std::pair<std::string, std::string>> processes;
};

// The start time of a live process; "" for one that ended, also one that
// stays a zombie until its new parent (a subreaper such as ctest) reaps it.
std::string startTime(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  auto close = stat.rfind(") ");
  if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  return field;
}

Footprint footprint(const std::string& labName) {
  Footprint f;
  for (const auto& ns : namespaces(labName)) {
    struct stat st {};
    if (::stat(("/run/netns/" + ns).c_str(), &st) == 0) {
      f.netnsIds.insert("net:[" + std::to_string(st.st_ino) + "]");
    }
  }
  fs::path pids = "/run/orvane-lab/" + labName + "/pids";
  if (fs::exists(pids)) {
    for (const auto& e : fs::directory_iterator(pids)) {
      std::ifstream in(e.path());
      std::string pid, start;
      if (in >> pid >> start) f.processes.insert({pid, start});
    }
  }
  return f;
}

// Every way the lab could outlive `down`.
void expectClean(const std::string& labName, const Footprint& was,
                 const std::set<std::string>& linksBefore) {
  EXPECT_TRUE(namespaces(labName).empty());
  EXPECT_EQ(hostLinks(), linksBefore);
  EXPECT_FALSE(fs::exists("/run/orvane-lab/" + labName));
  for (const auto& [pid, start] : was.processes) {
    EXPECT_NE(startTime(pid), start) << "process " << pid << " of the lab still runs";
  }
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    auto net = fs::read_symlink(e.path() / "ns" / "net", ec);
    if (!ec) {
      EXPECT_EQ(was.netnsIds.count(net.string()), 0u)
          << "process " << pid << " is left in a lab namespace";
    }
  }
}

std::string uniqueName(const char* prefix) { return prefix + std::to_string(::getpid() % 100000); }

TEST(Labctl, UpStatusAndTwoDownsLeaveNothing) {
  auto name = uniqueName("lcup");
  auto linksBefore = hostLinks();

  auto lab = Lab::Up(name);
  ASSERT_TRUE(lab) << lab.error().text();
  auto status = Lab::Labctl(name, {"status"});
  ASSERT_TRUE(status) << status.error().text();
  for (const auto& node : (*lab)->nodes()) {
    EXPECT_NE(status->find(node.netns), std::string::npos) << *status;
  }
  EXPECT_NE(status->find("api "), std::string::npos) << *status;
  EXPECT_EQ(status->find("not running"), std::string::npos) << *status;
  EXPECT_EQ(status->find("missing"), std::string::npos) << *status;
  // Nothing of the lab shows on the host while it runs either.
  EXPECT_EQ(hostLinks(), linksBefore);

  auto was = footprint(name);
  EXPECT_EQ(was.netnsIds.size(), 4 + (*lab)->nodes().size());
  EXPECT_GE(was.processes.size(), 3 + 3 * (*lab)->nodes().size());
  auto first = (*lab)->Down();
  ASSERT_TRUE(first) << first.error().text();
  auto second = Lab::Labctl(name, {"down"});
  ASSERT_TRUE(second) << second.error().text();
  expectClean(name, was, linksBefore);
  auto downStatus = Lab::Labctl(name, {"status"});
  ASSERT_TRUE(downStatus);
  EXPECT_NE(downStatus->find("down"), std::string::npos) << *downStatus;
}

TEST(Labctl, UpAfterAKilledUpStartsCleanAndDownLeavesNothing) {
  auto name = uniqueName("lckill");
  auto linksBefore = hostLinks();

  std::vector<std::string> args = {"env", "LAB_NAME=" + name,
                                   std::string("LAB_BUILD=") + LAB_BUILD_DIR, LABCTL_PATH, "up"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "env", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Killed halfway: some daemons run, the rest of the lab was never made.
  auto halfway = std::chrono::steady_clock::now() + 60s;
  while (footprint(name).processes.size() < 4 && std::chrono::steady_clock::now() < halfway) {
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  auto killed = footprint(name);
  ASSERT_GE(killed.processes.size(), 4u);

  auto lab = Lab::Up(name);
  ASSERT_TRUE(lab) << lab.error().text();
  for (const auto& [oldPid, start] : killed.processes) {
    EXPECT_NE(startTime(oldPid), start) << "the killed run's process " << oldPid << " survived up";
  }
  auto status = Lab::Labctl(name, {"status"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->find("not running"), std::string::npos) << *status;

  auto was = footprint(name);
  was.netnsIds.insert(killed.netnsIds.begin(), killed.netnsIds.end());
  ASSERT_TRUE((*lab)->Down());
  expectClean(name, was, linksBefore);
}

// A run killed by ctest's timeout leaves its lab behind; the next run reaps
// it, but never a lab whose owner still runs (one that is still coming up
// included: reap waits for the lock that up holds).
TEST(Labctl, ReapClearsALabOnlyOnceItsOwnerIsGone) {
  auto name = uniqueName("lcreap");
  auto linksBefore = hostLinks();
  pid_t owner = ::fork();
  if (owner == 0) {
    ::pause();
    std::_Exit(0);
  }
  ASSERT_GT(owner, 0);

  auto up = base::Run("env", {"LAB_OWNER=" + std::to_string(owner), "LAB_NAME=" + name,
                              std::string("LAB_BUILD=") + LAB_BUILD_DIR, LABCTL_PATH, "up"});
  ASSERT_TRUE(up) << up.error().text();
  auto was = footprint(name);
  ASSERT_TRUE(Lab::Labctl(name, {"reap"}));
  EXPECT_EQ(footprint(name).netnsIds, was.netnsIds) << "the owner runs: the lab stays";

  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  auto reaped = Lab::Labctl(name, {"reap"});
  ASSERT_TRUE(reaped) << reaped.error().text();
  expectClean(name, was, linksBefore);
}

}  // namespace
}  // namespace orvane::lab
