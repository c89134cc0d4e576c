#include "testing/line_server.h"

#include <QJsonDocument>

namespace {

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
  QLocalServer::removeServer(socketPath_);
  return server_.listen(socketPath_);
}

void LineServer::stop() {
  server_.close();
  for (const auto& connection : std::as_const(connections_)) {
    if (connection) connection->abort();
  }
  connections_.clear();
  subscribers_.clear();
}

void LineServer::reply(const QString& command, const QString& line) {
  scripts_[command] = {Mode::Answer, line.toUtf8()};
}

void LineServer::neverAnswer(const QString& command) { scripts_[command] = {Mode::Silent, {}}; }

void LineServer::hangUp(const QString& command) { scripts_[command] = {Mode::HangUp, {}}; }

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
  if (!connection->canReadLine()) return;
  const QJsonObject call = QJsonDocument::fromJson(connection->readLine()).object();
  const QString command = call.value(QStringLiteral("cmd")).toString();
  calls_.append(call);
  emit callReceived(command);

  if (command == u"subscribe") {
    subscribers_.append(connection);
    connection->write(stateEvent() + '\n');
    emit subscribed();
    return;
  }
  const Script script = scripts_.value(command);
  switch (script.mode) {
    case Mode::Silent:
      return;
    case Mode::HangUp:
      connection->disconnectFromServer();
      return;
    case Mode::Answer:
      break;
  }
  QByteArray line = script.line;
  if (line.isEmpty()) {
    line = command == u"state"
               ? compact({{QStringLiteral("ok"), true}, {QStringLiteral("result"), state_}})
               : QByteArray("{\"ok\":true}");
  }
  connection->write(line + '\n');
  connection->disconnectFromServer();
}
