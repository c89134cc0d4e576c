/*
 * Serves the control socket. An accept thread admits each peer by identity and per-caller limits
 * and gives it its own thread. That thread reads one JSON call line, dispatches it to the command
 * table and writes one reply line. A "subscribe" call instead turns the connection into a stream
 * of state events, delivered through a bounded per-subscriber queue. pushState caches the latest
 * state line and fans it out, and close stops accepting, lets busy calls finish and joins every
 * thread. conns_, subs_ and lastStateLine_ are shared under mu_.
 */
#include "cmd/orvanesvc/ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>

#include "base/queue.h"
#include "cmd/orvanesvc/admission.h"
#include "cmd/orvanesvc/commands.h"
#include "cmd/orvanesvc/host.h"
#include "cmd/orvanesvc/platform_linux.h"

namespace orvane::svc {

namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

constexpr auto kReadLimit = std::chrono::seconds(10);
constexpr int kWriteLimitSeconds = 10;
// Events a subscriber may fall behind by before it is dropped.
constexpr size_t kSubscriberBacklog = 64;

enum class lineResult { line, tooLong, none };

// Reads up to and including the first "\n" within the time limit.
lineResult readLine(int fd, std::string& line) {
  // The deadline is set once, so a client trickling bytes is still cut off after 10 seconds in
  // total. Timeouts, errors and peer close all give none.
  auto deadline = Clock::now() + kReadLimit;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return lineResult::none;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return lineResult::none;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return lineResult::none;
    line.append(buffer, static_cast<size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) {
      if (end > server::kMaxCallBytes) return lineResult::tooLong;
      // Bytes received after the first newline are discarded.
      line.resize(end);
      return lineResult::line;
    }
    // Reading stops early once the data passes the limit without a newline.
    if (line.size() > server::kMaxCallBytes) return lineResult::tooLong;
  }
}

std::string encodeLine(const Json& value) {
  // If dumping throws, a fixed error line is sent instead, so a caller always gets one line.
  try {
    return base::dumpCompact(value) + "\n";
  } catch (const nlohmann::json::exception&) {
    return "{\"ok\":false,\"error\":\"the answer could not be encoded\"}\n";
  }
}

// One write with a 10-second limit; false when it did not go out whole.
bool writeLine(int fd, const std::string& line) {
  timeval limit{kWriteLimitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A short write counts as failure and is
  // not retried.
  ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(line.size());
}

Json errorReply(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

Json stateEvent(const core::State& state) { return Json{{"event", "state"}, {"data", state}}; }

}  // namespace

// One accepted connection and the thread that serves it.
struct server::connection {
  base::Fd fd;
  Caller caller;
  std::jthread thread;
  // Set while a command runs and its reply is written; close() lets such a
  // connection finish instead of cutting its reply off.
  std::atomic<bool> handling{false};
  // Set by the connection's thread as its last step, so reapFinished can collect it.
  std::atomic<bool> finished{false};
};

// A subscribed connection: events go through its own queue and writer
// thread, so a subscriber that stops reading never holds up the engine.
struct subscriber {
  explicit subscriber(int connectionFd) : fd(connectionFd) {
    // The writer runs until the queue is closed. A failed write shuts the socket down, which also
    // wakes the reader loop in subscribe.
    writer = std::jthread([this] {
      while (auto line = queue.pop()) {
        if (!writeLine(fd, *line)) {
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
      }
    });
  }
  // Runs for the last holder, normally subscribe once it returns, and waits for the writer thread
  // to exit.
  ~subscriber() {
    queue.close();
    writer.join();
  }
  // Ends the subscription; its reader sees the connection close.
  void drop() {
    queue.close();
    ::shutdown(fd, SHUT_RDWR);
  }

  const int fd;  // borrowed from the connection, which outlives this
  // With a capacity of 64, a failed tryPush means the subscriber has fallen that far behind.
  base::BoundedQueue<std::string> queue{kSubscriberBacklog};
  std::jthread writer;
};

// Seeding the line with the engine's current state lets a new subscriber get a state at once.
server::server(host& h)
    : h_(h), refusals_(h.logger()), lastStateLine_(encodeLine(stateEvent(h.engine().State()))) {}

server::~server() { close(); }

base::Status server::listen(const std::string& dir, const std::string& path) {
  auto fd = listenPlatform(dir, path);
  if (!fd) return base::fail(fd.error());
  listener_ = std::move(*fd);
  acceptor_ = std::jthread([this] { acceptLoop(); });
  return {};
}

void server::close() {
  // The exchange makes close idempotent; the destructor calls it again.
  if (closing_.exchange(true)) return;
  if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();

  std::list<std::unique_ptr<connection>> conns;
  {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) {
      // Connections mid-call keep their socket so their reply goes out; idle ones are shut down so
      // their blocking read returns.
      if (!c->handling) ::shutdown(c->fd.get(), SHUT_RDWR);
    }
    conns.swap(conns_);
  }
  // Joining happens outside mu_ because a subscribe thread locks mu_ to leave subs_ before it can
  // end.
  conns.clear();  // joins every connection's thread
  listener_.reset();
}

void server::acceptLoop() {
  for (;;) {
    base::Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // Any other accept error ends the loop, as happens once close shuts the listener down.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was closed
    }
    // A connection accepted while close is running is dropped.
    if (closing_) return;
    reapFinished();

    auto caller = peerOf(fd.get());
    if (!caller) {
      // The refused socket is closed when fd goes out of scope at continue.
      writeLine(fd.get(), encodeLine(errorReply("not permitted")));
      continue;
    }
    if (!admitted(*caller)) {
      writeLine(fd.get(), encodeLine(errorReply("too many connections")));
      continue;
    }
    std::lock_guard lock(mu_);
    auto conn = std::make_unique<connection>();
    conn->fd = std::move(fd);
    conn->caller = *caller;
    // The raw pointer stays valid because the connection lives in conns_ until reapFinished or
    // close joins its thread.
    auto* raw = conn.get();
    conns_.push_back(std::move(conn));
    raw->thread = std::jthread([this, raw] {
      serve(*raw);
      ::shutdown(raw->fd.get(), SHUT_RDWR);
      raw->finished = true;
    });
  }
}

bool server::admitted(const Caller& caller) {
  int open = 0, openByCaller = 0;
  {
    std::lock_guard lock(mu_);
    // Counts are taken before the new connection is added, and mayChange is evaluated only if
    // admit asks for it.
    open = static_cast<int>(conns_.size());
    for (const auto& c : conns_) openByCaller += c->caller.uid == caller.uid ? 1 : 0;
  }
  auto mayChangeThings = [&] { return mayChange(caller, operatorGroup()); };
  if (admit(caller, open, openByCaller, mayChangeThings)) return true;
  refusals_.warn(
      fmt::sprintf("W2V-188: a connection of uid %d turned away: %d open, %d of them its own",
                   caller.uid, open, openByCaller));
  return false;
}

void server::reapFinished() {
  std::list<std::unique_ptr<connection>> done;
  {
    std::lock_guard lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      auto next = std::next(it);
      // Splicing out under the lock and destroying the list at function end joins the threads and
      // closes the sockets without holding mu_.
      if ((*it)->finished) done.splice(done.end(), conns_, it);
      it = next;
    }
  }
  // Their threads have finished serving; joining returns at once.
}

// Each connection carries exactly one call, or one subscription.
void server::serve(connection& conn) {
  std::string line;
  switch (readLine(conn.fd.get(), line)) {
    case lineResult::none:
      return;
    case lineResult::tooLong:
      writeLine(conn.fd.get(), encodeLine(errorReply("the call is longer than 65536 bytes")));
      return;
    case lineResult::line:
      break;
  }

  auto call = base::parseJson(line);
  if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
    writeLine(conn.fd.get(), encodeLine(errorReply("the call is not JSON")));
    return;
  }
  auto cmd = (*call)["cmd"].get<std::string>();
  // A call without args passes JSON null.
  Json args = call->contains("args") ? (*call)["args"] : Json();

  if (cmd == "subscribe") {
    subscribe(conn);
    return;
  }
  // handling is raised before the closing_ check. A call that finds closing_ already set returns
  // without running or replying.
  conn.handling = true;
  if (closing_) return;
  auto result = handle(cmd, args, conn.caller);
  Json reply = Json::object();
  if (result) {
    reply["ok"] = true;
    // A command that returns no value gets a reply of just "ok": true.
    if (*result) reply["result"] = std::move(**result);
  } else {
    reply = errorReply(result.error().text());
  }
  writeLine(conn.fd.get(), encodeLine(reply));
}

base::Result<std::optional<Json>> server::handle(const std::string& cmd, const Json& args,
                                                 const Caller& caller) {
  const command* c = findCommand(cmd);
  if (!c) {
    refusals_.warn("W2V-188: unknown call " + refusalLog::quoted(cmd));
    return base::fail("unknown call: " + cmd);
  }
  // Read-only commands skip the permission check. For the others, a failed operator-group lookup
  // is logged and its error is handed to mayChange.
  if (!c->reading(args)) {
    auto group = operatorGroup();
    if (!group) {
      refusals_.warn("W2V-188: " + group.error().text() + " → only root may change things");
    }
    if (!mayChange(caller, group)) return base::fail("not permitted");
  }
  return c->run(h_, args);
}

void server::subscribe(connection& conn) {
  auto sub = std::make_shared<subscriber>(conn.fd.get());
  {
    std::lock_guard lock(mu_);
    // The cached line is queued and the subscriber inserted under the same lock pushState takes,
    // so no state published in between is missed or reordered.
    sub->queue.tryPush(lastStateLine_);
    subs_.insert(sub);
  }
  // Any further line from the client, or the end of the connection, ends it.
  char buffer[256];
  for (;;) {
    ssize_t n = ::recv(conn.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // What the client sends is otherwise ignored; only a newline, an error or the connection's end
    // stops the loop.
    if (n <= 0 || std::string_view(buffer, static_cast<size_t>(n)).find('\n') != std::string_view::npos) break;
  }
  {
    std::lock_guard lock(mu_);
    subs_.erase(sub);
  }
  // Dropping closes the queue and shuts the socket so the writer ends; the destructor then joins
  // it.
  sub->drop();
}

void server::pushState(const core::State& state) {
  // Encoding happens before taking the lock.
  auto line = encodeLine(stateEvent(state));
  std::lock_guard lock(mu_);
  lastStateLine_ = line;
  for (auto it = subs_.begin(); it != subs_.end();) {
    if ((*it)->queue.tryPush(line)) {
      ++it;
    } else {
      (*it)->drop();
      it = subs_.erase(it);
    }
  }
}

}  // namespace orvane::svc
