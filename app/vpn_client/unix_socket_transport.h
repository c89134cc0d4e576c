#pragma once

#include <QCoroTask>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

// Opens a connection to the service, or raises ServiceUnreachable.
using SocketConnector = std::function<QCoro::Task<std::unique_ptr<QLocalSocket>>()>;

// A subscription on the service's socket: every line the service sends, until the
// connection ends. Nothing happens before start(); destroying it closes the connection.
// `ended` comes exactly once for every started subscription, in a later turn of the event
// loop, however the subscription ends.
class LineSubscription : public QObject {
  Q_OBJECT

 public:
  LineSubscription(SocketConnector connector, QObject* parent);

  void start();

 signals:
  void lineReceived(const QString& line);
  void ended();

 private:
  void attach(std::unique_ptr<QLocalSocket> socket);
  void readLines();
  void end();

  SocketConnector connector_;
  std::unique_ptr<QLocalSocket> socket_;
  bool ended_ = false;
};

// Speaks the service's line protocol on its unix socket: one connection per call, one
// request line out, one reply line back.
class UnixSocketTransport {
 public:
  static constexpr auto kServicePath = "/run/orvane/vpn2.sock";

  explicit UnixSocketTransport(QString socketPath = QString::fromLatin1(kServicePath));
  // Connections come from `connector` instead of the socket path.
  explicit UnixSocketTransport(SocketConnector connector);

  // Sends `request` (one line, no newline) and returns the first reply line. Raises
  // ServiceUnreachable, or MalformedReply when the reply is not UTF-8 or overlong.
  // Nothing touches the transport after the call has started, so it may outlive it.
  QCoro::Task<QString> call(QString request, std::chrono::milliseconds limit) const;

  LineSubscription* subscribe(QObject* parent) const;

  // A connected socket to the service, within 5 seconds, or ServiceUnreachable.
  static QCoro::Task<std::unique_ptr<QLocalSocket>> open(QString socketPath);

 private:
  static QCoro::Task<QString> exchange(QCoro::Task<std::unique_ptr<QLocalSocket>> connecting,
                                       QString request, std::chrono::milliseconds limit);

  SocketConnector connector_;
};
