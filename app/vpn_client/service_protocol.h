#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <optional>

#include "vpn_client/unix_socket_transport.h"

// The service's call and event records, for every client of its socket (the app's platform
// and orvanectl).

// One call: the reply's "result" (undefined when it has none). Raises ServiceUnreachable,
// MalformedReply, or ServiceRefusal with the service's error text. The transport is copied,
// so the caller's may go away once the call has started.
QCoro::Task<QJsonValue> callService(UnixSocketTransport transport, QString command,
                                    std::optional<QJsonObject> args,
                                    std::chrono::milliseconds limit);

// The state record a subscription line carries; nothing for a line that is not a "state"
// event. The record is whatever "data" holds, for the caller to check.
std::optional<QJsonValue> stateEventData(const QString& line);
