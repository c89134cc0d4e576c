#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace orvane::testing {

// One client connection to the control socket.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& socket);
  bool connected() const { return static_cast<bool>(fd_); }
  void send(const std::string& bytes);
  void shutdownWrite();
  // The next line without its "\n"; nullopt when the connection closed or
  // the time ran out first.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // True when the service closed the connection within the limit.
  bool closedWithin(std::chrono::milliseconds limit);
  // True while nothing has arrived and the service has not closed it.
  bool quiet();
  // True when the service has shut the connection down, whether or not
  // this side has read what it sent before; reads nothing.
  bool hungUp();

 private:
  base::Fd fd_;
  std::string pending_;
};

// Connections that another user's client opens to the socket and holds
// open until this object goes.
class HeldConnections {
 public:
  // Opens `count` connections as that user and sends `line` on each.
  HeldConnections(const std::filesystem::path& socket, uid_t uid, gid_t gid, int count,
                  const std::string& line);
  ~HeldConnections();
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // The first line each connection was answered, in the order they were
  // opened ("" for one closed without an answer); empty if the client failed.
  const std::vector<std::string>& firstLines() const { return firstLines_; }
  // How many of them were answered exactly `line`.
  int answered(const std::string& line) const;

 private:
  pid_t pid_ = -1;
  base::Fd toClient_;
  std::vector<std::string> firstLines_;
};

// The real service, run as root with its fixed paths on folders of the test
// inside a mount namespace of its own, and a network namespace of its own
// or a named one (the lab's client).
class ServiceSandbox {
 public:
  struct Options {
    // Lines added to a copy of the host's /etc/group inside the namespace.
    std::vector<std::string> extraGroups;
    // A plain file left where the socket belongs, as an earlier run may leave.
    bool staleSocketFile = false;
    // A sealed catalog the service finds in its state directory at start.
    std::string sealedCatalog;
    // Stand-ins for /etc/hosts, /etc/resolv.conf and the system trust
    // store, when not empty.
    std::string hosts;
    std::string resolvConf;
    std::string trustedCAFile;
    // The network namespace to run in (under /run/netns); empty: a new one.
    std::string netns;
    std::string program;  // default: the orvanesvc of this build
    // The service's re-paced timings ("minute=3s,..."), when not empty.
    std::string timings;
  };

  ServiceSandbox();
  explicit ServiceSandbox(Options options);
  ~ServiceSandbox();

  // Starts the service and waits until its socket answers.
  base::Status start();
  // Sends the signal and waits for the exit status.
  int stop(int sig);
  // The exit status of a service that ended during start().
  std::optional<int> exitedAtStart() const { return exitedAtStart_; }

  // One call: the reply line, or "" when the service answered nothing.
  std::string call(const std::string& line);
  // The same call made by another user, through a client run with those ids.
  std::string callAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                     const std::string& line);

  std::string log() const;
  // The service's process id, whose namespaces other programs can join.
  pid_t pid() const { return pid_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& socket() const { return socket_; }
  const std::filesystem::path& stateDir() const { return stateDir_; }

 private:
  Options options_;
  std::filesystem::path root_, socket_, stateDir_;
  pid_t pid_ = -1;
  std::optional<int> exitedAtStart_;
};

}  // namespace orvane::testing
