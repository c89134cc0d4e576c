#pragma once

#include <QCoroTask>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>

// A subscription on the service's socket: every line the service sends, until the
// connection ends. Nothing happens before start(); destroying it closes the connection.
class LineSubscription : public QObject {
  Q_OBJECT

 public:
  LineSubscription(QString socketPath, QObject* parent);

  void start();

 signals:
  void lineReceived(const QString& line);
  // The service could not be reached; `ended` follows.
  void failed(const QString& message);
  void ended();

 private:
  QCoro::Task<> run();
  void readLines();

  QString socketPath_;
  std::unique_ptr<QLocalSocket> socket_;
};

// Speaks the service's line protocol on its unix socket: one connection per call, one
// request line out, one reply line back.
class UnixSocketTransport {
 public:
  static constexpr auto kServicePath = "/run/orvane/vpn2.sock";

  explicit UnixSocketTransport(QString socketPath = QString::fromLatin1(kServicePath));

  const QString& socketPath() const { return socketPath_; }

  // Sends `request` (one line, no newline) and returns the first reply line. Raises
  // ServiceUnreachable, or MalformedReply when the reply is not UTF-8 or overlong.
  QCoro::Task<QString> call(QString request, std::chrono::milliseconds limit) const;

  LineSubscription* subscribe(QObject* parent) const;

  // A connected socket to the service, within 5 seconds, or ServiceUnreachable.
  static QCoro::Task<std::unique_ptr<QLocalSocket>> open(QString socketPath);

 private:
  QString socketPath_;
};
