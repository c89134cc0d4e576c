#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Network namespaces, veth pairs and daemons for system tests, cleaned up
// by their destructors. Every command runs without a shell.
namespace orvane::netlab {

// Runs a host program and returns its output; a failure fails the test.
std::string Must(const std::string& program, const std::vector<std::string>& args,
                 std::string_view input = {});
// The same inside a network namespace.
std::string MustIn(const std::string& ns, const std::string& program,
                   std::vector<std::string> args);
bool TryIn(const std::string& ns, const std::string& program, std::vector<std::string> args);

// A name unique to this test process, at most 15 bytes with its suffix.
std::string Unique(std::string_view prefix);

class Netns {
 public:
  explicit Netns(std::string name);
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Two namespaces joined by a veth pair: a is 10.99.0.1/24, b 10.99.0.2/24.
struct TwoHosts {
  TwoHosts();
  Netns a;
  Netns b;
  std::string vethA;
  std::string vethB;
};

// A program started in the background; stopped with SIGTERM (then
// SIGKILL) when destroyed. Its output goes to the test's stderr.
class Daemon {
 public:
  explicit Daemon(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits; the exit status, or -1 after a SIGKILL.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  pid_t pid_ = -1;
};

// Runs `fn` on a thread that has entered the network namespace `ns`.
void InNamespace(const std::string& ns, const std::function<void()>& fn);

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

struct WgKeys {
  std::string privateKey;  // base64, as `wg` prints it
  std::string publicKey;
};
WgKeys GenerateKeys();

// A file holding `content`, mode 0600, removed when destroyed.
class SecretFile {
 public:
  explicit SecretFile(std::string_view content);
  ~SecretFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvane::netlab
