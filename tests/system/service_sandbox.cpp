/*
 * Runs the service under test inside a temporary root and talks to it over its Unix socket.
 * ServiceSandbox writes the files its options ask for under the root, spawns the service through
 * unshare (inside ip netns exec when a namespace is named) and the program at SANDBOX_PATH, then
 * polls the socket until it accepts or the process exits. Connection reads newline-framed replies,
 * keeping bytes past a newline in pending_ for the next read. HeldConnections runs the call client
 * as another user and collects count lines of its output. Destroying either owner ends its child;
 * the sandbox also removes its root.
 */
#include "service_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "base/run.h"

// Passed to posix_spawnp so every child inherits the test's environment.
extern char** environ;

namespace orvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A failed socket or connect leaves fd_ unset; start() builds one per try until one connects.
Connection::Connection(const fs::path& socket) {
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most sizeof sun_path - 1 bytes, so the zero-initialised last byte stays the
  // terminator.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
    fd_ = std::move(fd);
}

// MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE that would kill the test; the
// result is ignored, so a failed send shows only as a missing reply.
void Connection::send(const std::string& bytes) {
  (void)::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void Connection::shutdownWrite() { ::shutdown(fd_.get(), SHUT_WR); }

// Hands out the first buffered line before touching the socket; for example, pending_ "a\nb"
// returns "a" and keeps "b". Deadline, poll error or end of stream give nullopt and leave partial
// bytes buffered.
std::optional<std::string> Connection::readLine(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      auto line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // Recomputed each round so many partial reads together never wait past limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    // Zero is end of stream: a peer that closes without a newline yields nullopt.
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// Keeps any data it drains; returns true once recv sees end of stream or an error, false if the
// fixed deadline passes first.
bool Connection::closedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// Non-blocking: true only when nothing is buffered and nothing waits on the socket right now.
bool Connection::quiet() {
  pollfd p{fd_.get(), POLLIN, 0};
  return pending_.empty() && ::poll(&p, 1, 0) == 0;
}

// POLLHUP is reported even though only POLLRDHUP is asked for; either marks the peer gone without
// reading data.
bool Connection::hungUp() {
  pollfd p{fd_.get(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

// The input pipe feeds the client's stdin, the output pipe brings its stdout back; any failure
// returns early with firstLines_ empty.
HeldConnections::HeldConnections(const fs::path& socket, uid_t uid, gid_t gid, int count,
                                 const std::string& line) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  // Wrapped so each end closes on every return; toClient_ outlives the constructor and its closing
  // tells the client to finish.
  base::Fd fromClient(output[0]), clientOut(output[1]), clientIn(input[0]);
  toClient_.reset(input[1]);

  // setpriv sets real and effective uid and gid and drops supplementary groups before running the
  // call client, so the service sees a caller with that identity.
  std::vector<std::string> args = {"setpriv",
                                   fmt::format("--reuid={}", uid),
                                   fmt::format("--regid={}", gid),
                                   "--clear-groups",
                                   SVC_CALL_PATH,
                                   socket.string(),
                                   line,
                                   std::to_string(count)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, clientIn.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, clientOut.get(), STDOUT_FILENO);
  int spawned = posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  // Without closing the parent's copies, a client that exits early would never make read return 0
  // and the loop would sit until the deadline.
  clientOut.reset();
  clientIn.reset();

  // Stops at count newlines within 30 s in total; with count 3, "x\ny\n" keeps polling and
  // "x\ny\nz\n" ends it. Timeout, poll error or end of stream return with nothing recorded.
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::count(text.begin(), text.end(), '\n') < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fromClient.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    char buffer[65536];
    ssize_t n = ::read(fromClient.get(), buffer, sizeof buffer);
    if (n <= 0) return;
    text.append(buffer, static_cast<size_t>(n));
  }
  // A trailing fragment without a newline is dropped; extra lines that arrived in the same read
  // are kept.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    firstLines_.push_back(text.substr(start, end - start));
  }
}

// Waits up to 100 × 50 ms = 5 s for the client to end, then kills it and waits so it leaves no
// zombie.
HeldConnections::~HeldConnections() {
  toClient_.reset();  // the client lets its connections go and ends
  if (pid_ <= 0) return;
  int status;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid_, SIGKILL);  // a client stuck on a connection that never answered
  ::waitpid(pid_, &status, 0);
}

// Counts recorded lines exactly equal to line.
int HeldConnections::answered(const std::string& line) const {
  return static_cast<int>(std::count(firstLines_.begin(), firstLines_.end(), line));
}

ServiceSandbox::ServiceSandbox() : ServiceSandbox(Options{}) {}

// mkdtemp replaces XXXXXX in pattern; root_ keeps the made path. The program defaults to
// ORVANESVC_PATH.
ServiceSandbox::ServiceSandbox(Options options) : options_(std::move(options)) {
  if (options_.program.empty()) options_.program = ORVANESVC_PATH;
  char pattern[] = "/tmp/orvane-system-XXXXXX";
  root_ = ::mkdtemp(pattern);
  // Other users' clients must reach the socket folder.
  ::chmod(root_.c_str(), 0755);
  fs::create_directories(root_ / "run");
  ::chmod((root_ / "run").c_str(), 0755);
  // The state folder is only named here, not created.
  socket_ = root_ / "run" / "vpn2.sock";
  stateDir_ = root_ / "state";
}

// Kills the service only if it still runs, then deletes the whole root, its log included.
ServiceSandbox::~ServiceSandbox() {
  if (pid_ > 0) stop(SIGKILL);
  fs::remove_all(root_);
}

base::Status ServiceSandbox::start() {
  // Appends the extra lines to a copy of the host's /etc/group under the root; the host file stays
  // as it was.
  if (!options_.extraGroups.empty()) {
    auto group = base::ReadFile("/etc/group");
    if (!group) return base::fail(group.error());
    for (const auto& line : options_.extraGroups) *group += line + "\n";
    if (auto s = base::WriteFileAtomic(root_ / "etc" / "group", *group, 0644); !s) return s;
  }
  // A restart finds these as the last run left them, as a host's own files
  // would be: what the service changed there is for its start to undo.
  for (const auto& [name, text] :
       {std::pair{"hosts", &options_.hosts}, std::pair{"resolv.conf", &options_.resolvConf}}) {
    // Skips empty texts and files already there, so a second start() keeps whatever the service
    // wrote into them.
    if (text->empty() || fs::exists(root_ / "etc" / name)) continue;
    if (auto s = base::WriteFileAtomic(root_ / "etc" / name, *text, 0644); !s) return s;
  }
  if (!options_.trustedCAFile.empty()) {
    auto ca = base::ReadFile(options_.trustedCAFile);
    if (!ca) return base::fail(ca.error());
    if (auto s = base::WriteFileAtomic(root_ / "etc" / "ca-certificates.crt", *ca, 0644); !s)
      return s;
  }
  if (!options_.sealedCatalog.empty()) {
    // Written into the state folder before the spawn so the service finds a catalog when it
    // starts.
    auto written = base::WriteFileAtomic(stateDir_ / "catalog.sealed.json", options_.sealedCatalog);
    if (!written) return written;
  }
  // Puts a regular file where the socket goes, before the service starts.
  if (options_.staleSocketFile) {
    if (auto s = base::WriteFileAtomic(socket_, "left over", 0644); !s) return s;
  }

  // Either way the service itself ends up with the spawned pid: ip and
  // unshare replace themselves with the program they run.
  std::vector<std::string> args = {"unshare", "--net"};
  // Without netns, unshare --net gives a fresh, empty network namespace; with one, the service
  // runs in it and only the mount namespace is new.
  if (!options_.netns.empty()) args = {"ip", "netns", "exec", options_.netns, "unshare"};
  args.insert(args.end(),
              {"--mount", "--propagation", "private", "--", SANDBOX_PATH, root_.string()});
  // env replaces itself with the service as well.
  if (!options_.timings.empty()) {
    // Passed through env so only the service's environment gets ORVANESVC_TIMINGS.
    args.insert(args.end(), {"env", std::string("ORVANESVC_TIMINGS=") + options_.timings});
  }
  args.push_back(options_.program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened with O_APPEND and shared with stderr, so both streams of every start pile up in
  // service.out.
  auto output = (root_ / "service.out").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Returns an errno value rather than -1, which is why spawned goes straight to systemError.
  int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return base::fail(base::systemError("spawn " + args[0], spawned));

  // Up to 200 × 50 ms = 10 s; each round tries a connect, then checks whether the process already
  // ended.
  for (int i = 0; i < 200; ++i) {
    if (Connection(socket_).connected()) return {};
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Normal exits keep their code, signal deaths become 128 + signal, so SIGKILL gives 137;
      // stop() encodes the same way.
      exitedAtStart_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      auto out = base::ReadFile(output);
      return base::fail("the service exited at start: " + (out ? *out : std::string()));
    }
    std::this_thread::sleep_for(50ms);
  }
  return base::fail("the service's socket never answered");
}

// Blocks until the process ends; -1 when none runs, otherwise the encoded status, for example 0
// after a clean SIGTERM exit.
int ServiceSandbox::stop(int sig) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, sig);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One fresh connection per request; the reply is the first line, or "" if none came within
// readLine's limit.
std::string ServiceSandbox::call(const std::string& line) {
  Connection c(socket_);
  c.send(line + "\n");
  return c.readLine().value_or("");
}

// Runs the call client under the given identity; on failure the error text is returned in place of
// a reply, and only its first line is kept.
std::string ServiceSandbox::callAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                   const std::string& line) {
  std::string groupList;
  // {10, 20} becomes "10,20"; an empty list clears the groups instead.
  for (auto g : groups) groupList += (groupList.empty() ? "" : ",") + std::to_string(g);
  auto out = base::Run("setpriv", {fmt::format("--reuid={}", uid), fmt::format("--regid={}", gid),
                                   groups.empty() ? "--clear-groups" : "--groups=" + groupList,
                                   SVC_CALL_PATH, socket_.string(), line});
  std::string text = out ? *out : out.error().text();
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

// Empty when the service has written no log yet.
std::string ServiceSandbox::log() const {
  return base::ReadFile(root_ / "log" / "vpn2.log").value_or("");
}

}  // namespace orvane::testing
