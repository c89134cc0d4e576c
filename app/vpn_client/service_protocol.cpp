/*
 * Builds one request line for the service socket and reads its replies and pushed events.
 * callService sends the line through the given transport and parses the answer. It turns anything
 * but a JSON object into MalformedReply, and anything without "ok": true into ServiceRefusal.
 * stateEventData narrows subscription lines to the "data" of state events.
 */
#include "vpn_client/service_protocol.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "vpn_client/vpn_platform_errors.h"

namespace {

// "cmd" first, then "args", as the protocol's examples read.
QString callLine(const QString& command, const std::optional<QJsonObject>& args) {
  QByteArray quoted = QJsonDocument(QJsonArray{command}).toJson(QJsonDocument::Compact);
  // Encoding a one-element array yields the command as an escaped JSON string; cutting the
  // brackets turns ["state"] into "state".
  quoted = quoted.mid(1, quoted.size() - 2);
  QByteArray line = "{\"cmd\":" + quoted;
  if (args) line += ",\"args\":" + QJsonDocument(*args).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(line + '}');
}

}  // namespace

QCoro::Task<QJsonValue> callService(UnixSocketTransport transport, QString command,
                                    std::optional<QJsonObject> args,
                                    std::chrono::milliseconds limit) {
  const QString line = co_await transport.call(callLine(command, args), limit);
  const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
  if (!document.isObject()) throw MalformedReply(QStringLiteral("the reply is not a JSON object"));
  const QJsonObject reply = document.object();
  // Only boolean true passes: a missing "ok", false, or the string "true" all refuse. Without
  // error text the message names the command, as in "service: refused state".
  if (reply.value(QStringLiteral("ok")) != QJsonValue(true)) {
    const QString error = reply.value(QStringLiteral("error")).toString();
    throw ServiceRefusal(QStringLiteral("service: ") +
                         (error.isEmpty() ? QStringLiteral("refused ") + command : error));
  }
  co_return reply.value(QStringLiteral("result"));
}

std::optional<QJsonValue> stateEventData(const QString& line) {
  const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
  if (!document.isObject()) return std::nullopt;
  const QJsonObject event = document.object();
  if (event.value(QStringLiteral("event")) != QJsonValue(QStringLiteral("state"))) {
    return std::nullopt;
  }
  return event.value(QStringLiteral("data"));
}
