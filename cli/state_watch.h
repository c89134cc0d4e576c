#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "exit_status.h"
#include "vpn_client/unix_socket_transport.h"

// `watch`: the service's state stream, one line per change, until the stream ends (which
// only a service that goes away or refuses does) or the owner stops listening.
class StateWatch : public QObject {
  Q_OBJECT

 public:
  StateWatch(const UnixSocketTransport& service, QString socketPath, bool json);

  void start();

 signals:
  // The stream ended on the service's side, with what to exit with; what went wrong is on
  // stderr already.
  void ended(ExitStatus status);

 private:
  void onLine(const QString& line);
  void onEnded();

  QPointer<LineSubscription> subscription_;
  QString socketPath_;
  bool json_;
  bool heard_ = false;
  std::optional<QString> refusal_;
  QString lastRecord_;
};
