#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <expected>
#include <memory>

// The real tunnel service, run as root in a mount and network namespace of its own with its
// fixed folders on a temporary root: ROOT/run holds the socket the app reaches, ROOT/state
// its state directory, ROOT/log its log. Every call here blocks without running the event
// loop, so the app under test cannot act while the test arranges the service.
class SandboxedService {
 public:
  SandboxedService();
  ~SandboxedService();

  QString socketPath() const;
  // The service's own log file.
  QString log() const;

  // A sealed catalog the service finds in its state directory at its next start.
  std::expected<void, QString> placeCatalog(const QByteArray& sealed);

  // Starts the service and waits until its socket accepts connections. A later start after
  // stop() runs a new service on the same root.
  std::expected<void, QString> start();
  // SIGTERM, then waits for the exit; the exit status, or -1 when none was running.
  int stop();

  // One request line and its reply line, decoded; empty when the service gave none.
  QJsonObject call(const QByteArray& request);
  // Sends one request line on a connection of its own and leaves it open, for calls the
  // service answers only much later (a connect answers when the attempt is over).
  std::unique_ptr<QLocalSocket> send(const QByteArray& request);
  // Asks for the state until its phase is `phase`; false when it never got there.
  bool reachesPhase(const QString& phase);

 private:
  QTemporaryDir root_;
  QProcess process_;
};

// The lab's test catalog sealed with the lab's keys, valid until `expiresAt` (Unix seconds).
std::expected<QByteArray, QString> sealLabCatalog(qint64 expiresAt);
