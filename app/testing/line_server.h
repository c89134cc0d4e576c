#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>

// A stand-in for the tunnel service in tests: it listens on a unix socket, reads one JSON
// call per connection and answers as scripted, and serves subscriptions by sending the
// current state first and every pushed state after it.
class LineServer : public QObject {
  Q_OBJECT

 public:
  explicit LineServer(QString socketPath);
  ~LineServer() override;

  const QString& socketPath() const { return socketPath_; }

  bool start();
  // Closes the listener and every open connection, as a stopped service would.
  void stop();

  // The reply line (without its newline) to every later call of `command`. Unscripted
  // commands answer {"ok":true}; "state" answers the current state.
  void reply(const QString& command, const QString& line);
  // Calls of `command` get no answer; the connection stays open.
  void neverAnswer(const QString& command);
  // Calls of `command` are closed without an answer.
  void hangUp(const QString& command);
  // Calls of `command` are answered as usual, but only after `delay`.
  void answerAfter(const QString& command, std::chrono::milliseconds delay);

  // The service's state record that "state" and new subscriptions see.
  void setState(const QJsonObject& state);
  // Sets the state and sends it to every subscriber.
  void push(const QJsonObject& state);
  // Sends a raw line to every subscriber.
  void pushLine(const QByteArray& line);

  // The commands received, in order, and the full calls.
  QStringList commands() const;
  const QList<QJsonObject>& calls() const { return calls_; }
  int subscriberCount() const;
  // Calls of `command` whose connection is still open.
  int openCalls(const QString& command) const;

 signals:
  void callReceived(const QString& command);
  void subscribed();

 private:
  enum class Mode { Answer, Silent, HangUp, Delayed };
  struct Script {
    Mode mode = Mode::Answer;
    QByteArray line;
    std::chrono::milliseconds delay{0};
  };

  void accept();
  void serve(QLocalSocket* connection);
  void answer(QLocalSocket* connection, const QString& command, const QByteArray& scripted);
  QByteArray stateEvent() const;

  QString socketPath_;
  QLocalServer server_;
  QHash<QString, Script> scripts_;
  QJsonObject state_;
  QList<QJsonObject> calls_;
  QList<QPointer<QLocalSocket>> connections_;
  QList<QPointer<QLocalSocket>> subscribers_;
};
