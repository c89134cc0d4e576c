#include "ladder/bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "ladder/ws.h"
#include "net/tls_conn.h"

namespace orvane::ladder {

using namespace std::chrono_literals;

namespace {

constexpr auto kDefaultTimeout = 8s;
constexpr std::size_t kOutboxRoom = 64;
constexpr auto kReadErrorPause = 5ms;

base::Error stageError(const char* stage, std::string detail) {
  return base::Error::of(StageError{stage, detail},
                         "tls path: " + std::string(stage) + ": " + detail);
}

}  // namespace

// Datagrams waiting for the node; producers never wait, and a full box
// drops the newest.
class outbox {
 public:
  void tryPush(base::Bytes datagram) {
    {
      std::lock_guard lock(mu_);
      if (items_.size() >= kOutboxRoom) return;
      items_.push_back(std::move(datagram));
    }
    ready_.notify_one();
  }
  // The next datagram, or none once `stop` is requested and wake() called.
  // The stop token is only read, never given a callback: a stop callback's
  // end waits on a semaphore that libstdc++ 12 can leave asleep for good.
  std::optional<base::Bytes> pop(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !items_.empty() || stop.stop_requested(); });
    if (stop.stop_requested()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  // Lets waiting writers see a stop requested before this call.
  void wake() {
    { std::lock_guard lock(mu_); }
    ready_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mu_);
    items_.clear();
  }

 private:
  std::mutex mu_;  // guards items_
  std::condition_variable ready_;
  std::deque<base::Bytes> items_;
};

// One TCP/TLS/WebSocket connection to the node. It fails once; its tasks
// end with it and are joined by join() (or the destructor), never from one
// of them.
class link {
 public:
  link(std::unique_ptr<net::TlsConn> conn, std::unique_ptr<net::BufferedReader> br)
      : conn_(std::move(conn)),
        br_(std::move(br)),
        done_(base::Context::background().withCancel()) {}
  ~link() {
    fail(net::ClosedConnectionError());
    join();
  }

  // Starts the writer and the reader, unless the link was already joined.
  void start(Bridge& bridge) {
    std::lock_guard lock(taskMu_);
    if (joined_) return;
    box_ = bridge.out_.get();
    writer_ = std::jthread([this, &bridge](std::stop_token stop) { writeLoop(bridge, stop); });
    reader_ = std::jthread([this, &bridge] { readLoop(bridge); });
  }

  void fail(const base::Error& why) {
    std::call_once(once_, [&] {
      {
        std::lock_guard lock(errMu_);
        err_ = why;
      }
      {
        std::lock_guard lock(connMu_);
        if (conn_) conn_->Close();
      }
      {
        std::lock_guard lock(taskMu_);
        stopWriter(writer_);
      }
      done_.cancel();
    });
  }

  // Waits for both tasks, then lets the connection's sockets go; later
  // starts do nothing.
  void join() {
    std::jthread writer, reader;
    {
      std::lock_guard lock(taskMu_);
      joined_ = true;
      writer = std::move(writer_);
      reader = std::move(reader_);
    }
    stopWriter(writer);
    if (writer.joinable()) writer.join();
    if (reader.joinable()) reader.join();
    std::lock_guard lock(connMu_);
    br_.reset();
    conn_.reset();
  }

  base::Context done() const { return done_; }
  std::optional<base::Error> err() const {
    std::lock_guard lock(errMu_);
    return err_;
  }

 private:
  // box_ is set before any writer exists and never changes.
  void stopWriter(std::jthread& writer) {
    if (!writer.joinable()) return;
    writer.request_stop();
    box_->wake();
  }

  base::Status send(std::uint8_t op, std::span<const std::uint8_t> payload) {
    auto frame = wsFrame(op, payload);
    std::lock_guard lock(wmu_);
    return conn_->Write(frame);
  }

  void writeLoop(Bridge& bridge, std::stop_token stop) {
    while (auto datagram = bridge.out_->pop(stop)) {
      if (auto sent = send(opcode::kBinary, *datagram); !sent) return fail(sent.error());
    }
  }

  void readLoop(Bridge& bridge) {
    for (;;) {
      auto frame = wsRead(*br_);
      if (!frame) return fail(frame.error());
      switch (frame->Opcode) {
        case opcode::kBinary:
          ++bridge.fromNode_;
          bridge.deliver(frame->Payload);
          break;
        case opcode::kClose:
          return fail(base::Error("the node closed the connection"));
        case opcode::kPing:
          if (auto sent = send(opcode::kPong, frame->Payload); !sent) return fail(sent.error());
          break;
        default:
          break;
      }
    }
  }

  // conn_ and br_ are used by the tasks without a lock and released by
  // join() under connMu_ once the tasks are gone.
  std::mutex connMu_;
  std::unique_ptr<net::TlsConn> conn_;
  std::unique_ptr<net::BufferedReader> br_;  // reads conn_; bytes after the upgrade answer stay
  std::mutex wmu_;                           // serialises frames written to conn_
  const base::Context done_;                 // ends when the link fails
  std::once_flag once_;
  mutable std::mutex errMu_;  // guards err_
  std::optional<base::Error> err_;
  std::mutex taskMu_;  // guards writer_, reader_, box_ and joined_
  bool joined_ = false;
  outbox* box_ = nullptr;  // the bridge's, which outlives its links
  std::jthread writer_;
  std::jthread reader_;
};

namespace {

base::Result<std::shared_ptr<link>> dialBridge(const base::Context& ctx, const BridgeConfig& cfg) {
  auto limit = cfg.Timeout == std::chrono::steady_clock::duration::zero()
                   ? std::chrono::steady_clock::duration(kDefaultTimeout)
                   : cfg.Timeout;
  auto dctx = ctx.withTimeout(limit);
  auto dial = hub::PlainDialer(std::chrono::ceil<std::chrono::milliseconds>(limit), cfg.Control);
  auto tcp = dial(dctx, "tcp", cfg.Address);
  if (!tcp) return base::fail(stageError(stage::kTCP, tcp.error().text()));

  auto conn = net::TlsConn::Pinned(std::move(*tcp), cfg.PinSHA256, dctx);
  if (!conn) {
    bool refused = conn.error().as<net::CertificateRefused>() != nullptr;
    return base::fail(stageError(refused ? stage::kPin : stage::kTLS, conn.error().text()));
  }

  Upgrade up;
  {
    auto stop = dctx.onCancel([raw = conn->get()] { raw->Close(); });
    up = wsUpgrade(**conn, cfg.Address, cfg.Token);
  }
  if (up.Error) {
    (*conn)->Close();
    auto detail = up.Status != 0 ? "upgrade " + std::to_string(up.Status) : up.Error->text();
    return base::fail(stageError(stage::kUpgrade, detail));
  }
  (*conn)->SetDeadline(std::nullopt);
  return std::make_shared<link>(std::move(*conn), std::move(up.Reader));
}

base::Result<std::pair<base::Fd, std::uint16_t>> openLocal() {
  base::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::fail(base::systemError("bridge: udp socket", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return base::fail(base::systemError("bridge: udp bind", errno));
  }
  socklen_t size = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    return base::fail(base::systemError("bridge: udp address", errno));
  }
  return std::pair{std::move(fd), ntohs(addr.sin_port)};
}

}  // namespace

base::Result<std::shared_ptr<Bridge>> OpenBridge(const base::Context& ctx, BridgeConfig cfg) {
  auto first = dialBridge(ctx, cfg);
  if (!first) return base::fail(first.error());
  auto local = openLocal();
  if (!local) return base::fail(local.error());  // the link closes as it goes
  std::shared_ptr<Bridge> bridge(
      new Bridge(std::move(cfg), std::move(local->first), local->second));
  bridge->link_ = *first;
  (*first)->start(*bridge);
  return bridge;
}

Bridge::Bridge(BridgeConfig cfg, base::Fd udp, std::uint16_t port)
    : udp_(std::move(udp)),
      port_(port),
      out_(std::make_unique<outbox>()),
      cfg_(std::move(cfg)),
      life_(base::Context::background().withCancel()) {
  reader_ = std::jthread([this] { localReader(); });
}

Bridge::~Bridge() { Close(); }

void Bridge::localReader() {
  std::vector<std::uint8_t> buf(kMaxMessage);
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    auto n = ::recvfrom(udp_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from),
                        &size);
    if (life_.done()) return;
    if (n < 0) {
      ++readErrors_;
      life_.sleep(kReadErrorPause);
      continue;
    }
    // Only the admitted WireGuard socket may use the bridge: any other
    // local process could otherwise inject into the node's connection.
    auto admitted = admitted_.load();
    if (admitted == 0 || from.sin_family != AF_INET || ntohs(from.sin_port) != admitted ||
        from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      continue;
    }
    ++fromLocal_;
    out_->tryPush(base::Bytes(buf.begin(), buf.begin() + n));
  }
}

void Bridge::deliver(std::span<const std::uint8_t> payload) {
  auto admitted = admitted_.load();
  if (admitted == 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(admitted);
  (void)::sendto(udp_.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
}

void Bridge::Admit(std::uint16_t port) { admitted_ = port; }

void Bridge::Close() {
  std::shared_ptr<link> current;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    current = link_;
  }
  current->fail(net::ClosedConnectionError());
  current->join();
  // The link tasks are gone, so nothing sends on the socket any more.
  life_.cancel();
  ::shutdown(udp_.get(), SHUT_RDWR);
  reader_ = std::jthread();
  udp_.reset();
}

base::Context Bridge::Done() const {
  std::lock_guard lock(mu_);
  return link_->done();
}

std::optional<base::Error> Bridge::Err() const {
  std::lock_guard lock(mu_);
  if (!link_->done().done()) return std::nullopt;
  return link_->err();
}

std::string Bridge::LocalAddr() const { return "127.0.0.1:" + std::to_string(port_); }

base::Status Bridge::Reconnect(const base::Context& ctx) {
  BridgeConfig cfg;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::fail(net::ClosedConnectionError());
    cfg = cfg_;
  }
  auto fresh = dialBridge(ctx, cfg);
  if (!fresh) return base::fail(fresh.error());
  std::shared_ptr<link> old;
  {
    std::lock_guard lock(mu_);
    if (!closed_) old = std::exchange(link_, *fresh);
  }
  if (!old) return base::fail(net::ClosedConnectionError());  // the fresh link closes as it goes
  old->fail(base::Error("replaced by a new connection"));
  old->join();
  out_->clear();
  (*fresh)->start(*this);
  return {};
}

void Bridge::UpdateConfig(BridgeConfig cfg) {
  std::lock_guard lock(mu_);
  cfg_ = std::move(cfg);
}

std::optional<std::string> Bridge::Stats() const {
  return fmt::format("local→node={} node→local={} local_read_errors={}", fromLocal_.load(),
                     fromNode_.load(), readErrors_.load());
}

AnnouncingBind::AnnouncingBind(std::shared_ptr<wireguard::Bind> inner,
                               std::function<void(std::uint16_t)> opened)
    : inner_(std::move(inner)), opened_(std::move(opened)) {}

base::Result<std::uint16_t> AnnouncingBind::Open(std::uint16_t port) {
  auto opened = inner_->Open(port);
  if (opened && opened_) opened_(*opened);
  return opened;
}

}  // namespace orvane::ladder
