#include "sandboxed_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace {

constexpr int kStartMs = 10'000;
constexpr int kStopMs = 30'000;
constexpr int kReplyMs = 20'000;
constexpr int kPollMs = 50;

std::unique_ptr<QLocalSocket> connectTo(const QString& path) {
  auto socket = std::make_unique<QLocalSocket>();
  socket->connectToServer(path);
  if (!socket->waitForConnected(kReplyMs)) return nullptr;
  return socket;
}

}  // namespace

SandboxedService::SandboxedService() {
  process_.setProgram(QStringLiteral("unshare"));
  process_.setArguments({QStringLiteral("--mount"), QStringLiteral("--net"),
                         QStringLiteral("--propagation"), QStringLiteral("private"),
                         QStringLiteral("--"), QStringLiteral(SANDBOX_PATH), root_.path(),
                         QStringLiteral(ORVANESVC_PATH)});
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.setStandardOutputFile(root_.filePath(QStringLiteral("service.out")), QIODevice::Append);
}

SandboxedService::~SandboxedService() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(kStopMs);
}

QString SandboxedService::socketPath() const {
  return root_.filePath(QStringLiteral("run/vpn2.sock"));
}

QString SandboxedService::log() const {
  QFile file(root_.filePath(QStringLiteral("log/vpn2.log")));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::expected<void, QString> SandboxedService::placeCatalog(const QByteArray& sealed) {
  const QString stateDir = root_.filePath(QStringLiteral("state"));
  QFile file(stateDir + QStringLiteral("/catalog.sealed.json"));
  if (!QDir().mkpath(stateDir) || !file.open(QIODevice::WriteOnly) ||
      file.write(sealed) != sealed.size()) {
    return std::unexpected(QStringLiteral("cannot write the catalog: ") + file.errorString());
  }
  return {};
}

std::expected<void, QString> SandboxedService::start() {
  process_.start();
  if (!process_.waitForStarted(kStartMs)) {
    return std::unexpected(QStringLiteral("unshare did not start: ") + process_.errorString());
  }
  for (int waited = 0; waited < kStartMs; waited += kPollMs) {
    QLocalSocket probe;
    probe.connectToServer(socketPath());
    if (probe.waitForConnected(kPollMs)) return {};
    if (process_.state() == QProcess::NotRunning) break;
    QThread::msleep(kPollMs);
  }
  QFile output(root_.filePath(QStringLiteral("service.out")));
  const QString said =
      output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.readAll()) : QString();
  return std::unexpected(QStringLiteral("the service's socket never answered: ") + said);
}

int SandboxedService::stop() {
  if (process_.state() == QProcess::NotRunning) return -1;
  process_.terminate();
  if (!process_.waitForFinished(kStopMs)) {
    process_.kill();
    process_.waitForFinished(kStopMs);
    return -1;
  }
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QJsonObject SandboxedService::call(const QByteArray& request) {
  auto socket = send(request);
  if (!socket) return {};
  while (!socket->canReadLine()) {
    if (!socket->waitForReadyRead(kReplyMs)) return {};
  }
  return QJsonDocument::fromJson(socket->readLine()).object();
}

std::unique_ptr<QLocalSocket> SandboxedService::send(const QByteArray& request) {
  auto socket = connectTo(socketPath());
  if (!socket) return nullptr;
  socket->write(request + '\n');
  if (!socket->waitForBytesWritten(kReplyMs)) return nullptr;
  return socket;
}

bool SandboxedService::reachesPhase(const QString& phase) {
  for (int waited = 0; waited < kStartMs; waited += kPollMs) {
    const QJsonObject reply = call(R"({"cmd":"state"})");
    if (reply.value(QStringLiteral("result"))[QStringLiteral("phase")] == phase) return true;
    QThread::msleep(kPollMs);
  }
  return false;
}

std::expected<QByteArray, QString> sealLabCatalog(qint64 expiresAt) {
  QProcess seal;
  seal.start(QStringLiteral(LAB_SEAL_PATH),
             {QStringLiteral("--payload"), QStringLiteral(LAB_CATALOG_PATH),
              QStringLiteral("--expires-at"), QString::number(expiresAt)});
  if (!seal.waitForFinished(kStartMs) || seal.exitStatus() != QProcess::NormalExit ||
      seal.exitCode() != 0) {
    return std::unexpected(QStringLiteral("lab_seal failed: ") +
                           QString::fromUtf8(seal.readAllStandardError()));
  }
  return seal.readAllStandardOutput();
}
