/*
 * Runs the real tunnel service in a private root with blocking helpers around it. The constructor
 * writes the root's etc files (hosts, a resolver pointing at the lab's web host, the lab CA as the
 * trust bundle) and keeps the first failure in prepared_, which start() returns before launching
 * anything. start() then launches the service and polls its socket until it connects. call(),
 * send() and reachesPhase() exchange newline-ended JSON lines over that socket. reachesPhase()
 * repeats call() until the state reports the wanted phase.
 */
#include "sandboxed_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include "lab_helper.h"

namespace {

// kStartMs bounds both the launch and the socket polling; with kPollMs at 50 that allows at most
// 10000 / 50 = 200 poll rounds.
constexpr int kStartMs = 10'000;
constexpr int kStopMs = 30'000;
constexpr int kSendMs = 20'000;
constexpr int kPollMs = 50;

// Returns an empty array when the file cannot be opened, so callers see a missing file and an
// empty one alike.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

SandboxedService::SandboxedService(const LabNetwork& lab) {
  const QString web = lab.host(QStringLiteral("web"))[QStringLiteral("ipv4")].toString();
  const QByteArray ca = readAll(QStringLiteral(LAB_CA_PATH));
  if (web.isEmpty() || ca.isEmpty()) {
    prepared_ = std::unexpected(QStringLiteral("the lab has no web host, or its CA is unreadable"));
  } else if (auto hosts = writeEtc(QStringLiteral("hosts"), "127.0.0.1 localhost\n"); !hosts) {
    prepared_ = hosts;
  } else if (auto resolver =
                 writeEtc(QStringLiteral("resolv.conf"), "nameserver " + web.toUtf8() + '\n');
             !resolver) {
    prepared_ = resolver;
  } else {
    prepared_ = writeEtc(QStringLiteral("ca-certificates.crt"), ca);
  }

  // `ip netns exec` and `unshare` both exec, so the process QProcess started is the service
  // and a terminate reaches it.
  process_.setProgram(QStringLiteral("ip"));
  process_.setArguments({QStringLiteral("netns"), QStringLiteral("exec"), lab.clientNetns(),
                         QStringLiteral("unshare"), QStringLiteral("--mount"),
                         QStringLiteral("--propagation"), QStringLiteral("private"),
                         QStringLiteral("--"), QStringLiteral(SANDBOX_PATH), root_.path(),
                         QStringLiteral(ORVANESVC_PATH)});
  // Output and errors go to one file, which start() quotes when the socket never answers;
  // appending keeps an earlier run's output after a restart.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.setStandardOutputFile(root_.filePath(QStringLiteral("service.out")), QIODevice::Append);
}

SandboxedService::~SandboxedService() {
  // Kills without a terminate first, unlike stop().
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(kStopMs);
}

std::expected<void, QString> SandboxedService::writeEtc(const QString& name,
                                                        const QByteArray& content) {
  const QString etc = root_.filePath(QStringLiteral("etc"));
  QFile file(etc + QLatin1Char('/') + name);
  // A short write counts as a failure too.
  if (!QDir().mkpath(etc) || !file.open(QIODevice::WriteOnly) ||
      file.write(content) != content.size()) {
    return std::unexpected(QStringLiteral("cannot write etc/%1: %2").arg(name, file.errorString()));
  }
  return {};
}

QString SandboxedService::socketPath() const {
  return root_.filePath(QStringLiteral("run/vpn2.sock"));
}

QString SandboxedService::log() const {
  return QString::fromUtf8(readAll(root_.filePath(QStringLiteral("log/vpn2.log"))));
}

QByteArray SandboxedService::resolverFile() const {
  return readAll(root_.filePath(QStringLiteral("etc/resolv.conf")));
}

std::expected<void, QString> SandboxedService::start() {
  if (!prepared_) return prepared_;
  process_.start();
  if (!process_.waitForStarted(kStartMs)) {
    return std::unexpected(QStringLiteral("ip netns exec did not start: ") +
                           process_.errorString());
  }
  // Each round may wait up to kPollMs to connect and then sleeps kPollMs, so the loop can run
  // longer than kStartMs. It ends early once the process has exited.
  for (int waited = 0; waited < kStartMs; waited += kPollMs) {
    QLocalSocket probe;
    probe.connectToServer(socketPath());
    if (probe.waitForConnected(kPollMs)) return {};
    if (process_.state() == QProcess::NotRunning) break;
    QThread::msleep(kPollMs);
  }
  return std::unexpected(QStringLiteral("the service's socket never answered: ") +
                         QString::fromUtf8(readAll(root_.filePath(QStringLiteral("service.out")))));
}

int SandboxedService::stop() {
  // -1 means no service was running, a kill after the timeout, or an abnormal exit; callers cannot
  // tell these apart.
  if (process_.state() == QProcess::NotRunning) return -1;
  process_.terminate();
  if (!process_.waitForFinished(kStopMs)) {
    process_.kill();
    process_.waitForFinished(kStopMs);
    return -1;
  }
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QJsonObject SandboxedService::call(const QByteArray& request, int limitMs) {
  auto socket = send(request);
  if (!socket) return {};
  // A read may bring only part of a line. Every wait gets the full limitMs, so the whole call can
  // take longer than limitMs.
  while (!socket->canReadLine()) {
    if (!socket->waitForReadyRead(limitMs)) return {};
  }
  return QJsonDocument::fromJson(socket->readLine()).object();
}

std::unique_ptr<QLocalSocket> SandboxedService::send(const QByteArray& request) {
  auto socket = std::make_unique<QLocalSocket>();
  socket->connectToServer(socketPath());
  // Returns nullptr on a connect or write timeout, and the socket is discarded.
  if (!socket->waitForConnected(kSendMs)) return nullptr;
  socket->write(request + '\n');
  if (!socket->waitForBytesWritten(kSendMs)) return nullptr;
  return socket;
}

bool SandboxedService::reachesPhase(const QString& phase) {
  // Only the sleeps are counted; the time spent inside each call() is not.
  for (int waited = 0; waited < kStartMs; waited += kPollMs) {
    const QJsonObject reply = call(R"({"cmd":"state"})");
    if (reply.value(QStringLiteral("result"))[QStringLiteral("phase")] == phase) return true;
    QThread::msleep(kPollMs);
  }
  return false;
}
