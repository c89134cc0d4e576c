/*
 * Connects to the service's unix socket and speaks its newline-framed protocol in two ways. call()
 * opens a fresh connection, writes one request line and waits for one reply line, while
 * LineSubscription keeps a connection open and emits each line the service pushes. Both get
 * sockets from a SocketConnector, by default open() on a path. Lines are decoded as strict UTF-8,
 * and buffered data past kMaxLineBytes without a newline ends the exchange or the subscription.
 */
#include "vpn_client/unix_socket_transport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoroLocalSocket>
#include <QCoroTimer>
#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <system_error>

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"
#include "vpn_client/vpn_platform_errors.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Total time open() keeps retrying; with the 50 ms pause this allows roughly a hundred connect
// attempts.
constexpr auto kConnectLimit = 5s;
// A full connect backlog is the only reason a unix connect asks to be retried.
constexpr auto kBacklogRetryPause = 50ms;
// Far beyond any real answer (a 1 MiB log tail escaped as JSON); a peer that sends more
// without a newline is not speaking the protocol.
constexpr qint64 kMaxLineBytes = 16 * 1024 * 1024;

QString osError(int error) {
  return QString::fromStdString(std::generic_category().message(error));
}

// Returns the connected descriptor, -1 with `error` set to retry later, or raises.
int tryConnect(const sockaddr_un& address, int& error) {
  // Non-blocking, so a full backlog gives EAGAIN at once instead of blocking the caller; CLOEXEC
  // keeps the descriptor out of child processes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw ServiceUnreachable(osError(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  // errno is saved before close() can overwrite it, and the descriptor is closed on both the retry
  // path and the throw path.
  error = errno;
  ::close(fd);
  if (error != EAGAIN) throw ServiceUnreachable(osError(error));
  return -1;
}

std::optional<QString> decodeStrict(const QByteArray& bytes) {
  // Stateless, so each line is decoded on its own; any invalid sequence sets hasError, which turns
  // the whole line into nullopt.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Drops at most one trailing newline; a line without one is returned unchanged.
QByteArray chomp(QByteArray line) {
  if (line.endsWith('\n')) line.chop(1);
  return line;
}

// Whatever keeps a subscription from opening ends it, and the platform tries again; only
// the service being away is too ordinary to log.
QCoro::Task<std::unique_ptr<QLocalSocket>> openOrNothing(SocketConnector connector) {
  // Holds the text of an unexpected failure so it is logged once, after the try;
  // ServiceUnreachable leaves it empty, and the task returns a null socket without logging.
  std::optional<QString> unexpected;
  try {
    co_return co_await connector();
  } catch (const ServiceUnreachable&) {
  } catch (const std::exception& error) {
    unexpected = errorText(error);
  } catch (...) {
    unexpected = QStringLiteral("an exception of unknown type");
  }
  if (unexpected) {
    appLog(QStringLiteral("VPN2: the state subscription did not open"), LogLevel::warning,
           unexpected);
  }
  co_return std::unique_ptr<QLocalSocket>();
}

}  // namespace

UnixSocketTransport::UnixSocketTransport(QString socketPath)
    : connector_([path = std::move(socketPath)] { return open(path); }) {}

UnixSocketTransport::UnixSocketTransport(SocketConnector connector)
    : connector_(std::move(connector)) {}

QCoro::Task<std::unique_ptr<QLocalSocket>> UnixSocketTransport::open(QString socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(socketPath);
  // The path needs room for the terminating NUL, which the zero-initialised address already holds.
  if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path) {
    throw ServiceUnreachable(QStringLiteral("the socket path is empty or too long"));
  }
  std::copy(path.begin(), path.end(), address.sun_path);

  const auto deadline = SteadyClock::now() + kConnectLimit;
  for (;;) {
    int error = 0;
    const int fd = tryConnect(address, error);
    if (fd >= 0) {
      auto socket = std::make_unique<QLocalSocket>();
      // On failure the QLocalSocket has not taken the descriptor, so it is closed here; on success
      // the socket owns it.
      if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        throw ServiceUnreachable(socket->errorString());
      }
      co_return socket;
    }
    // Only reached after EAGAIN; once the deadline passes, the last errno becomes the message.
    if (SteadyClock::now() >= deadline) throw ServiceUnreachable(osError(error));
    co_await QCoro::sleepFor(kBacklogRetryPause);
  }
}

QCoro::Task<QString> UnixSocketTransport::call(QString request,
                                               std::chrono::milliseconds limit) const {
  // connector_() runs before exchange, and exchange is static, so the returned task holds no
  // reference to this transport.
  return exchange(connector_(), std::move(request), limit);
}

QCoro::Task<QString> UnixSocketTransport::exchange(
    QCoro::Task<std::unique_ptr<QLocalSocket>> connecting, QString request,
    std::chrono::milliseconds limit) {
  const std::unique_ptr<QLocalSocket> socket = co_await connecting;
  socket->write(request.toUtf8() + '\n');
  socket->flush();

  // The reply limit starts only after the connection is made, so connect time is not counted
  // against it.
  const auto deadline = SteadyClock::now() + limit;
  // A complete line is checked first, so a reply followed by the peer closing is still read.
  while (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxLineBytes)
      throw MalformedReply(QStringLiteral("the reply is too long"));
    if (socket->state() != QLocalSocket::ConnectedState) {
      // A plain close by the peer gets a fixed message; any other socket error passes on Qt's
      // text.
      if (socket->error() != QLocalSocket::UnknownSocketError &&
          socket->error() != QLocalSocket::PeerClosedError) {
        throw ServiceUnreachable(socket->errorString());
      }
      throw ServiceUnreachable(QStringLiteral("the service closed the socket"));
    }
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (remaining <= 0ms) throw ServiceUnreachable(QStringLiteral("no answer in time"));
    // Resumes on new data or when the remaining time runs out; the loop then re-checks every
    // condition.
    co_await qCoro(socket.get()).waitForReadyRead(remaining);
  }
  // Only the first line is returned; anything after it is discarded with the socket when the
  // coroutine ends.
  const auto line = decodeStrict(chomp(socket->readLine()));
  if (!line) throw MalformedReply(QStringLiteral("the reply is not UTF-8"));
  co_return *line;
}

LineSubscription* UnixSocketTransport::subscribe(QObject* parent) const {
  return new LineSubscription(connector_, parent);
}

LineSubscription::LineSubscription(SocketConnector connector, QObject* parent)
    : QObject(parent), connector_(std::move(connector)) {}

void LineSubscription::start() {
  startTask(this, QStringLiteral("VPN2: state subscription"), openOrNothing(connector_),
            [this](std::unique_ptr<QLocalSocket> socket) {
              if (socket) {
                attach(std::move(socket));
              } else {
                end();
              }
            });
}

void LineSubscription::attach(std::unique_ptr<QLocalSocket> socket) {
  socket_ = std::move(socket);
  connect(socket_.get(), &QLocalSocket::readyRead, this, &LineSubscription::readLines);
  connect(socket_.get(), &QLocalSocket::disconnected, this, &LineSubscription::end);
  socket_->write("{\"cmd\":\"subscribe\"}\n");
  socket_->flush();
}

// A line that is not UTF-8 is dropped; the stream goes on.
void LineSubscription::readLines() {
  // Drains every complete line, since one readyRead may cover several lines.
  while (socket_->canReadLine()) {
    if (const auto line = decodeStrict(chomp(socket_->readLine()))) emit lineReceived(*line);
  }
  // A partial line over the cap is not protocol, and aborting stops the buffer from growing.
  if (socket_->bytesAvailable() > kMaxLineBytes) socket_->abort();
}

void LineSubscription::end() {
  // The flag keeps `ended` to one emission, however many times end() is reached.
  if (ended_) return;
  ended_ = true;
  // Queued, so handlers of `ended` run in a later event loop turn, never inside a socket signal or
  // inside start()'s callback.
  QMetaObject::invokeMethod(this, &LineSubscription::ended, Qt::QueuedConnection);
}
