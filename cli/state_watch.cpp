#include "state_watch.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "console.h"
#include "presenting.h"
#include "vpn_client/service_protocol.h"

StateWatch::StateWatch(const UnixSocketTransport& service, QString socketPath, bool json)
    : subscription_(service.subscribe(this)), socketPath_(std::move(socketPath)), json_(json) {
  connect(subscription_, &LineSubscription::lineReceived, this, &StateWatch::onLine);
  connect(subscription_, &LineSubscription::ended, this, &StateWatch::onEnded);
}

void StateWatch::start() { subscription_->start(); }

void StateWatch::onLine(const QString& line) {
  heard_ = true;
  const auto data = stateEventData(line);
  if (!data) {
    // A service that turns the subscription away says why in a reply of its own.
    const QJsonObject reply = QJsonDocument::fromJson(line.toUtf8()).object();
    if (reply.value(u"ok"_qs) == QJsonValue(false)) {
      refusal_ = reply.value(u"error"_qs).toString();
    }
    return;
  }
  // Each publication is a change; a repeat of the same record (a new subscriber's first
  // line after a reconnect, say) is not.
  const QString record = jsonLine(*data);
  if (record == lastRecord_) return;
  lastRecord_ = record;
  if (json_) {
    printLine(record);
    return;
  }
  const auto text = stateLine(*data);
  if (text) {
    printLine(*text);
  } else {
    complain(QStringLiteral("a state the service sent was not understood: ") + text.error());
  }
}

void StateWatch::onEnded() {
  if (refusal_) {
    complain(QStringLiteral("service: ") + *refusal_);
    emit ended(ExitStatus::refused);
  } else if (!heard_) {
    complain(unreachableText(socketPath_, u"the connection failed"_qs));
    emit ended(ExitStatus::unreachable);
  } else {
    complain(u"the service ended the state stream"_qs);
    emit ended(ExitStatus::unreachable);
  }
}
