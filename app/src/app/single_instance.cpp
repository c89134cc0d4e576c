#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>

namespace {

// Room for a few links; anything longer is no argument the desktop would hand over.
constexpr qint64 kMaxMessageBytes = 16 * 1024;
// How long a later start waits for the first to listen after it took the lock.
constexpr int kListenWaitMs = 3000;

}  // namespace

QString SingleInstance::defaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(const QString& directory)
    : lock_(QDir(directory).filePath(QStringLiteral("orvane-vpn-app.lock"))),
      socketPath_(QDir(directory).filePath(QStringLiteral("orvane-vpn-app.sock"))) {
  // Held for as long as the app runs, so its age says nothing; a lock whose holder died is
  // still taken over, by its process id.
  lock_.setStaleLockTime(0);
  // Only this user may hand the app a link.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
}

bool SingleInstance::claim() {
  if (!lock_.tryLock(0)) {
    error_ = lock_.error() == QLockFile::LockFailedError
                 ? QStringLiteral("another instance runs")
                 : QStringLiteral("the instance lock cannot be taken");
    return false;
  }
  // Under the lock no other instance listens, so a socket left here is a dead one's.
  QLocalServer::removeServer(socketPath_);
  if (!server_.listen(socketPath_)) {
    error_ = server_.errorString();
    return false;
  }
  return true;
}

bool SingleInstance::forward(const QStringList& arguments, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  // The first instance may have taken the lock and not yet be listening.
  const QDeadlineTimer listenDeadline(std::min(kListenWaitMs, timeoutMs));
  for (;;) {
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(int(deadline.remainingTime()))) break;
    if (listenDeadline.hasExpired()) {
      error_ = socket.errorString();
      return false;
    }
    QThread::msleep(50);
  }
  QByteArray message;
  for (const QString& argument : arguments) message += argument.toUtf8() + '\n';
  // An empty line ends the message, so that the first instance acts on it at once.
  message += '\n';
  socket.write(message);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
      error_ = socket.errorString();
      return false;
    }
  }
  // The first instance closes once it has taken the message.
  socket.waitForDisconnected(int(deadline.remainingTime()));
  return true;
}

void SingleInstance::acceptPending() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() > kMaxMessageBytes) {
        socket->abort();
        return;
      }
      const QByteArray pending = socket->peek(kMaxMessageBytes);
      if (!pending.contains("\n\n") && !pending.startsWith('\n')) return;
      QStringList arguments;
      for (;;) {
        const QByteArray line = socket->readLine().chopped(1);
        if (line.isEmpty()) break;
        arguments.append(QString::fromUtf8(line));
      }
      socket->disconnectFromServer();
      emit activated(arguments);
    });
  }
}
