/*
 * Test helpers for network system tests. Host programs run through base::Run, and namespace-scoped
 * commands are wrapped as `ip netns exec`. Namespaces, veth pairs, forked daemons and temp files
 * are undone by their destructors. Setup failures become non-fatal gtest expectations, so callers
 * keep running with empty output.
 */
#include "netlab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/run.h"

namespace orvane::netlab {

std::string Must(const std::string& program, const std::vector<std::string>& args,
                 std::string_view input) {
  auto out = base::Run(program, args, input);
  // A failure is recorded but not thrown, so the caller gets an empty string and continues.
  EXPECT_TRUE(out) << (out ? "" : out.error().text());
  return out ? *out : "";
}

std::string MustIn(const std::string& ns, const std::string& program,
                   std::vector<std::string> args) {
  // Turns the call into `ip netns exec <ns> <program> <args...>`.
  args.insert(args.begin(), {"netns", "exec", ns, program});
  return Must("ip", args);
}

bool TryIn(const std::string& ns, const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), {"netns", "exec", ns, program});
  return base::Run("ip", args).has_value();
}

std::string Unique(std::string_view prefix) {
  static std::atomic<int> counter{0};
  // The pid is cut to at most five digits to keep names short: prefix "owa" in pid 1234567 gives
  // "owa34567x0". The counter is shared by every prefix in the process.
  return std::string(prefix) + std::to_string(getpid() % 100000) + "x" + std::to_string(counter++);
}

Netns::Netns(std::string name) : name_(std::move(name)) {
  Must("ip", {"netns", "add", name_});
  // This needs the namespace just added, so the order matters.
  MustIn(name_, "ip", {"link", "set", "lo", "up"});
}

// Errors are ignored so teardown never fails a test.
Netns::~Netns() { (void)base::Run("ip", {"netns", "del", name_}); }

TwoHosts::TwoHosts()
    : a(Unique("owa")), b(Unique("owb")), vethA(Unique("ova")), vethB(Unique("ovb")) {
  // Each veth end is created directly inside its own namespace, so nothing is left behind in the
  // host namespace.
  Must("ip", {"link", "add", vethA, "netns", a.name(), "type", "veth", "peer", "name", vethB,
              "netns", b.name()});
  MustIn(a.name(), "ip", {"addr", "add", "10.99.0.1/24", "dev", vethA});
  MustIn(b.name(), "ip", {"addr", "add", "10.99.0.2/24", "dev", vethB});
  MustIn(a.name(), "ip", {"link", "set", vethA, "up"});
  MustIn(b.name(), "ip", {"link", "set", vethB, "up"});
}

Daemon::Daemon(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> args;
  // These pointers refer into argv, which stays alive until the child has exec'd.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    for (auto& e : env) ::putenv(e.data());
    ::setpgid(0, 0);
    ::execvp(args[0], args.data());
    // `_Exit` skips the atexit handlers inherited from the parent. 127 marks a failed exec.
    std::_Exit(127);
  }
}

Daemon::~Daemon() { Stop(); }

int Daemon::Stop(std::chrono::milliseconds grace) {
  // Also reached on a second call, since a successful stop resets pid_ to -1.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A signal death maps to 128 plus the signal, e.g. SIGTERM (15) gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

void InNamespace(const std::string& ns, const std::function<void()>& fn) {
  // setns affects only the calling thread, so a short-lived thread enters the namespace and the
  // test thread stays where it was.
  std::thread worker([&] {
    base::Fd fd(::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::setns(fd.get(), CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "cannot enter namespace " << ns << ": " << std::strerror(errno);
      return;
    }
    fn();
  });
  worker.join();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the deadline catches a condition that turned true during the final sleep.
  return condition();
}

WgKeys GenerateKeys() {
  WgKeys keys;
  keys.privateKey = Must("wg", {"genkey"});
  while (!keys.privateKey.empty() && keys.privateKey.back() == '\n') keys.privateKey.pop_back();
  keys.publicKey = Must("wg", {"pubkey"}, keys.privateKey);
  while (!keys.publicKey.empty() && keys.publicKey.back() == '\n') keys.publicKey.pop_back();
  return keys;
}

SecretFile::SecretFile(std::string_view content) {
  char name[] = "/tmp/orvane-secret-XXXXXX";
  // mkstemp replaces the XXXXXX and creates the file readable only by its owner.
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  path_ = name;
  (void)::write(fd, content.data(), content.size());
  ::close(fd);
}

SecretFile::~SecretFile() { ::unlink(path_.c_str()); }

}  // namespace orvane::netlab
