/*
 * Runs a scripted local-socket service for tests. accept takes each new connection, and serve
 * reads one JSON line from it and records the call. serve then either makes the connection a
 * subscriber or follows the command's Script, and answer writes one reply line and closes. state_
 * is read by state replies, new subscriptions and push. connections_ and subscribers_ hold guarded
 * pointers because sockets delete themselves once disconnected.
 */
#include "testing/line_server.h"

#include <QJsonDocument>
#include <QTimer>

namespace {

// The command a connection carries, kept on the connection itself.
constexpr auto kCommandProperty = "lineServerCommand";

QByteArray compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

LineServer::LineServer(QString socketPath)
    : socketPath_(std::move(socketPath)),
      state_{{QStringLiteral("phase"), QStringLiteral("idle")}} {
  connect(&server_, &QLocalServer::newConnection, this, &LineServer::accept);
}

LineServer::~LineServer() { stop(); }

bool LineServer::start() {
  // Removing a leftover socket file first lets listen succeed on a path that an earlier run left
  // behind.
  QLocalServer::removeServer(socketPath_);
  return server_.listen(socketPath_);
}

void LineServer::stop() {
  server_.close();
  for (const auto& connection : std::as_const(connections_)) {
    // The QPointer is null when the socket already deleted itself after disconnecting.
    if (connection) connection->abort();
  }
  connections_.clear();
  subscribers_.clear();
}

void LineServer::reply(const QString& command, const QString& line) {
  // Each scripting call replaces any earlier script for that command.
  scripts_[command] = {Mode::Answer, line.toUtf8()};
}

void LineServer::neverAnswer(const QString& command) { scripts_[command] = {Mode::Silent, {}}; }

void LineServer::hangUp(const QString& command) { scripts_[command] = {Mode::HangUp, {}}; }

void LineServer::answerAfter(const QString& command, std::chrono::milliseconds delay) {
  scripts_[command] = {Mode::Delayed, {}, delay};
}

void LineServer::setState(const QJsonObject& state) { state_ = state; }

void LineServer::push(const QJsonObject& state) {
  state_ = state;
  pushLine(stateEvent());
}

void LineServer::pushLine(const QByteArray& line) {
  for (const auto& subscriber : std::as_const(subscribers_)) {
    if (subscriber) subscriber->write(line + '\n');
  }
}

QStringList LineServer::commands() const {
  QStringList names;
  for (const QJsonObject& call : calls_) names.append(call.value(QStringLiteral("cmd")).toString());
  return names;
}

int LineServer::openCalls(const QString& command) const {
  int count = 0;
  for (const auto& connection : connections_) {
    if (connection && connection->state() == QLocalSocket::ConnectedState &&
        connection->property(kCommandProperty).toString() == command) {
      ++count;
    }
  }
  return count;
}

int LineServer::subscriberCount() const {
  int count = 0;
  for (const auto& subscriber : subscribers_) {
    if (subscriber && subscriber->state() == QLocalSocket::ConnectedState) ++count;
  }
  return count;
}

QByteArray LineServer::stateEvent() const {
  return compact(
      {{QStringLiteral("event"), QStringLiteral("state")}, {QStringLiteral("data"), state_}});
}

void LineServer::accept() {
  while (QLocalSocket* connection = server_.nextPendingConnection()) {
    connections_.append(connection);
    // Sockets free themselves once disconnected, so every list keeps QPointer and checks it before
    // use.
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] { serve(connection); });
  }
}

void LineServer::serve(QLocalSocket* connection) {
  if (subscribers_.contains(connection)) {
    // Any further line from a subscriber ends its subscription.
    subscribers_.removeAll(connection);
    connection->disconnectFromServer();
    return;
  }
  // Only a complete line is read; a partial one waits for the next readyRead, and an unparsable
  // line gives an empty call with an empty command.
  if (!connection->canReadLine()) return;
  const QJsonObject call = QJsonDocument::fromJson(connection->readLine()).object();
  const QString command = call.value(QStringLiteral("cmd")).toString();
  calls_.append(call);
  connection->setProperty(kCommandProperty, command);
  emit callReceived(command);

  if (command == u"subscribe") {
    subscribers_.append(connection);
    connection->write(stateEvent() + '\n');
    emit subscribed();
    return;
  }
  // A command with no script gets the default Script, which answers with an empty line and so
  // falls to the defaults in answer.
  const Script script = scripts_.value(command);
  switch (script.mode) {
    case Mode::Silent:
      return;
    case Mode::HangUp:
      connection->disconnectFromServer();
      return;
    case Mode::Delayed:
      // The timer is tied to the connection, so a call whose socket is gone before the delay never
      // gets an answer.
      QTimer::singleShot(script.delay, connection, [this, connection, command, script] {
        answer(connection, command, script.line);
      });
      return;
    case Mode::Answer:
      break;
  }
  answer(connection, command, script.line);
}

void LineServer::answer(QLocalSocket* connection, const QString& command,
                        const QByteArray& scripted) {
  QByteArray line = scripted;
  // An empty scripted line means the default reply: for state, the current state wrapped as ok
  // plus result; for any other command, {"ok":true}.
  if (line.isEmpty()) {
    line = command == u"state"
               ? compact({{QStringLiteral("ok"), true}, {QStringLiteral("result"), state_}})
               : QByteArray("{\"ok\":true}");
  }
  connection->write(line + '\n');
  connection->disconnectFromServer();
}
