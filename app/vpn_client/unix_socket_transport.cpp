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

#include "vpn_client/vpn_platform_errors.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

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
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw ServiceUnreachable(osError(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  error = errno;
  ::close(fd);
  if (error != EAGAIN) throw ServiceUnreachable(osError(error));
  return -1;
}

std::optional<QString> decodeStrict(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QByteArray chomp(QByteArray line) {
  if (line.endsWith('\n')) line.chop(1);
  return line;
}

}  // namespace

UnixSocketTransport::UnixSocketTransport(QString socketPath) : socketPath_(std::move(socketPath)) {}

QCoro::Task<std::unique_ptr<QLocalSocket>> UnixSocketTransport::open(QString socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(socketPath);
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
      if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        throw ServiceUnreachable(socket->errorString());
      }
      co_return socket;
    }
    if (SteadyClock::now() >= deadline) throw ServiceUnreachable(osError(error));
    co_await QCoro::sleepFor(kBacklogRetryPause);
  }
}

QCoro::Task<QString> UnixSocketTransport::call(QString request,
                                               std::chrono::milliseconds limit) const {
  const std::unique_ptr<QLocalSocket> socket = co_await open(socketPath_);
  socket->write(request.toUtf8() + '\n');
  socket->flush();

  const auto deadline = SteadyClock::now() + limit;
  while (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxLineBytes)
      throw MalformedReply(QStringLiteral("the reply is too long"));
    if (socket->state() != QLocalSocket::ConnectedState) {
      if (socket->error() != QLocalSocket::UnknownSocketError &&
          socket->error() != QLocalSocket::PeerClosedError) {
        throw ServiceUnreachable(socket->errorString());
      }
      throw ServiceUnreachable(QStringLiteral("the service closed the socket"));
    }
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (remaining <= 0ms) throw ServiceUnreachable(QStringLiteral("no answer in time"));
    co_await qCoro(socket.get()).waitForReadyRead(remaining);
  }
  const auto line = decodeStrict(chomp(socket->readLine()));
  if (!line) throw MalformedReply(QStringLiteral("the reply is not UTF-8"));
  co_return *line;
}

LineSubscription* UnixSocketTransport::subscribe(QObject* parent) const {
  return new LineSubscription(socketPath_, parent);
}

LineSubscription::LineSubscription(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

void LineSubscription::start() { run(); }

QCoro::Task<> LineSubscription::run() {
  QPointer<LineSubscription> self(this);
  std::unique_ptr<QLocalSocket> socket;
  try {
    socket = co_await UnixSocketTransport::open(socketPath_);
  } catch (const ServiceUnreachable& error) {
    if (!self) co_return;
    emit failed(error.message());
    emit ended();
    co_return;
  }
  if (!self) co_return;
  socket_ = std::move(socket);
  connect(socket_.get(), &QLocalSocket::readyRead, this, &LineSubscription::readLines);
  connect(socket_.get(), &QLocalSocket::disconnected, this, &LineSubscription::ended,
          Qt::QueuedConnection);
  socket_->write("{\"cmd\":\"subscribe\"}\n");
  socket_->flush();
}

// A line that is not UTF-8 is dropped; the stream goes on.
void LineSubscription::readLines() {
  while (socket_->canReadLine()) {
    if (const auto line = decodeStrict(chomp(socket_->readLine()))) emit lineReceived(*line);
  }
  if (socket_->bytesAvailable() > kMaxLineBytes) socket_->abort();
}
