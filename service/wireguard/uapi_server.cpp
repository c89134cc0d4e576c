/*
 * Serves the configuration protocol on a unix stream socket. Listen checks the path, makes the
 * directory, refuses a path that a live server still answers on, removes a leftover file, binds
 * under a umask that leaves the file at mode 0600, and creates the eventfd. The constructor then
 * starts one accept thread. That thread handles one connection at a time: it cuts the stream at
 * blank lines and passes each operation to AnswerUapi, which calls the device's IpcGet or IpcSet.
 * The destructor signals the eventfd, joins the thread and removes the socket file.
 */
#include "wireguard/uapi_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvane::wireguard {
namespace {

// A request larger than this is not a configuration but an attack.
constexpr std::size_t kMaxRequest = 4 << 20;

// For example, answer(22) gives "errno=22\n\n", the ending of every reply.
std::string answer(int errnum) { return "errno=" + std::to_string(errnum) + "\n\n"; }

// send may write only part of the data, so the loop advances past what was sent. MSG_NOSIGNAL
// makes a peer that hung up produce an error instead of SIGPIPE.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Listen has already rejected paths that fill sun_path, so the zeroed struct still ends the
  // copied path with a NUL.
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace

// Everything before the first newline is the operation and the rest is its body. For example,
// "set=1\nlisten_port=x\n" splits into "set=1" and "listen_port=x\n".
std::string AnswerUapi(Device& device, std::string_view request) {
  auto nl = request.find('\n');
  std::string_view operation = request.substr(0, nl);
  std::string_view body =
      nl == std::string_view::npos ? std::string_view{} : request.substr(nl + 1);
  if (operation == "get=1") {
    // A get takes no lines of its own.
    if (!body.empty()) return answer(EINVAL);
    auto text = device.IpcGet();
    if (!text) return answer(IpcErrno(text.error()));
    // Sized once: growing would leave a copy of the keys in freed memory.
    std::string tail = answer(0);
    std::string out;
    out.reserve(text->size() + tail.size());
    out.append(*text).append(tail);
    Wipe(*text);
    return out;
  }
  if (operation == "set=1") {
    auto set = device.IpcSet(body);
    return answer(set ? 0 : IpcErrno(set.error()));
  }
  return answer(EINVAL);
}

base::Result<std::unique_ptr<UapiServer>> UapiServer::Listen(const std::string& path,
                                                             Device& device, logx::Logger log) {
  // sun_path must keep one byte for the terminating NUL, so a path of exactly its size is refused
  // too.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return base::fail("wireguard: socket path is too long: " + path);
  }
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::fail("wireguard: creating " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0755);

  auto address = addressOf(path);
  // A socket file that nobody answers on is left over from a crash.
  base::Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Only a successful connect counts as in use. If the probe socket cannot be made or the connect
  // fails, the file is treated as stale and unlinked.
  if (probe && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return base::fail("wireguard: " + path + " is in use by another device");
  }
  ::unlink(path.c_str());

  base::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return base::fail(base::systemError("wireguard: unix socket", errno));
  // With umask 0177 the socket file is created as 0600. errno is saved before the umask is
  // restored.
  mode_t old = ::umask(0177);
  int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  int bindErr = errno;
  ::umask(old);
  if (bound < 0) return base::fail(base::systemError("wireguard: binding " + path, bindErr));
  if (::listen(listener.get(), 16) < 0) {
    return base::fail(base::systemError("wireguard: listening on " + path, errno));
  }
  base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::fail(base::systemError("wireguard: eventfd", errno));
  return std::unique_ptr<UapiServer>(
      new UapiServer(path, std::move(listener), std::move(wake), device, std::move(log)));
}

UapiServer::UapiServer(std::string path, base::Fd listener, base::Fd wake, Device& device,
                       logx::Logger log)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      device_(device),
      log_(std::move(log)) {
  // The thread starts last, so acceptLoop sees every member already set.
  acceptor_ = std::jthread([this] { acceptLoop(); });
}

UapiServer::~UapiServer() {
  // This wakes the poll in acceptLoop. A connection already being served ends only when its client
  // hangs up or a receive times out.
  std::uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  ::unlink(path_.c_str());
}

void UapiServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_.Errorf("polling %s: %s", path_, std::strerror(errno));
      return;
    }
    // A wakeup wins over waiting connections.
    if (fds[1].revents & POLLIN) return;
    base::Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    // Serving runs on the accept thread, so a second client waits until the first is done. The Fd
    // closes the connection on each pass.
    serve(connection.get());
  }
}

// Operations follow one another on a connection, each ended by a blank
// line, until the client hangs up.
void UapiServer::serve(int connection) {
  // A client that stalls must not hold the device's configuration hostage.
  timeval timeout{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Requests and answers carry keys: every buffer is wiped once used.
  SecretText pending;
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    // For "get=1\n\n", end is 5: the request keeps "get=1\n" and erase drops 7 bytes, blank line
    // included.
    auto end = pending.find("\n\n");
    while (end != SecretText::npos) {
      std::string answered = AnswerUapi(device_, std::string_view(pending).substr(0, end + 1));
      pending.erase(0, end + 2);
      bool written = writeAll(connection, answered);
      Wipe(answered);
      if (!written) return;
      end = pending.find("\n\n");
    }
    // This is checked only after all complete operations are answered, so only an unfinished
    // request can grow past the limit.
    if (pending.size() > kMaxRequest) {
      (void)writeAll(connection, answer(ENOMEM));
      return;
    }
    ssize_t n = ::recv(connection, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the client hung up. A negative result also covers the five-second receive
    // timeout.
    if (n <= 0) return;
    pending.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(n));
    Wipe(std::span(chunk).first(static_cast<std::size_t>(n)));
  }
}

}  // namespace orvane::wireguard
