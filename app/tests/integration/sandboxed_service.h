#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <expected>
#include <memory>

class LabNetwork;

// The real tunnel service, run as root in the lab's client namespace, in a mount namespace of
// its own with its fixed folders on a temporary root: ROOT/run holds the socket the app
// reaches, ROOT/state its state directory, ROOT/log its log. It finds its control plane as a
// host would: the lab's web host resolves the API's name and the lab's CA is the only trust
// store. Every call here blocks without running the event loop, so the app under test cannot
// act while the test arranges the service.
class SandboxedService {
 public:
  explicit SandboxedService(const LabNetwork& lab);
  ~SandboxedService();

  QString socketPath() const;
  // The service's own log file.
  QString log() const;
  // The resolver file the service sees as /etc/resolv.conf.
  QByteArray resolverFile() const;

  // Starts the service and waits until its socket accepts connections. A later start after
  // stop() runs a new service on the same root.
  std::expected<void, QString> start();
  // SIGTERM, then waits for the exit; the exit status, or -1 when none was running.
  int stop();

  // One request line and its reply line, decoded; empty when the service gave none within
  // `limitMs`. A connect answers only once its attempt is over.
  QJsonObject call(const QByteArray& request, int limitMs = 20'000);
  // Sends one request line on a connection of its own and leaves it open, for calls the
  // service answers only much later.
  std::unique_ptr<QLocalSocket> send(const QByteArray& request);
  // Asks for the state until its phase is `phase`; false when it never got there.
  bool reachesPhase(const QString& phase);

 private:
  std::expected<void, QString> writeEtc(const QString& name, const QByteArray& content);

  QTemporaryDir root_;
  QProcess process_;
  std::expected<void, QString> prepared_;
};
