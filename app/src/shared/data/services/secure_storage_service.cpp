#include "shared/data/services/secure_storage_service.h"

#include <qt6keychain/keychain.h>

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>
#include <chrono>

#include "core/logger/app_log.h"
#include "core/utils/latch.h"

namespace {

using namespace std::chrono_literals;

QString keyringFailure(const char* operation, const QString& key) {
  return QStringLiteral("APD-1555: secure storage %1 \"%2\" failed")
      .arg(QLatin1String(operation), key);
}

// Runs one keyring job to its end. The answer is taken from the event loop once the job has
// finished telling it, since the caller destroys the job as soon as it resumes; the latch goes
// later still, as its own signal is what resumes the caller.
QCoro::Task<> finish(QKeychain::Job& job) {
  const std::unique_ptr<Latch, void (*)(Latch*)> done(new Latch,
                                                      [](Latch* latch) { latch->deleteLater(); });
  QObject::connect(&job, &QKeychain::Job::finished, done.get(), &Latch::release,
                   Qt::QueuedConnection);
  job.setAutoDelete(false);
  job.start();
  co_await qCoro(done.get(), &Latch::released);
}

}  // namespace

// The default collection's "Locked" property reads "b false" only when it exists and is
// open, which is the one case where no password prompt can appear.
QCoro::Task<bool> probeSecretService() {
  QProcess process;
  const QStringList arguments{QStringLiteral("--user"),
                              QStringLiteral("--timeout=2"),
                              QStringLiteral("get-property"),
                              QStringLiteral("org.freedesktop.secrets"),
                              QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                              QStringLiteral("org.freedesktop.Secret.Collection"),
                              QStringLiteral("Locked")};
  const bool started = co_await qCoro(process).start(QStringLiteral("busctl"), arguments);
  if (!started) {
    appLog(QStringLiteral("W2W-1701: keyring probe failed -> file fallback"), LogLevel::warning,
           process.errorString());
    co_return false;
  }
  const bool finished = co_await qCoro(process).waitForFinished(3s);
  if (!finished || process.exitStatus() != QProcess::NormalExit) {
    const QString error = finished ? process.errorString() : QStringLiteral("no answer in 3 s");
    process.kill();
    process.waitForFinished(1000);
    appLog(QStringLiteral("W2W-1701: keyring probe failed -> file fallback"), LogLevel::warning,
           error);
    co_return false;
  }
  const QString output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  if (process.exitCode() == 0 && output == QStringLiteral("b false")) co_return true;
  appLog(QStringLiteral("W2W-1701: keyring not usable without a prompt (exit %1, \"%2\") -> file "
                        "fallback")
             .arg(process.exitCode())
             .arg(output),
         LogLevel::warning);
  co_return false;
}

SecureStorageService::SecureStorageService() : SecureStorageService(Setup{}) {}

SecureStorageService::SecureStorageService(Setup setup)
    : setup_(std::move(setup)),
      fallback_(setup_.fallbackPath, setup_.machineIdPath),
      probed_(std::make_unique<Latch>()) {}

SecureStorageService::~SecureStorageService() = default;

// Concurrent first calls share one probe: the first runs it, the others wait for its answer.
QCoro::Task<bool> SecureStorageService::useKeyring() {
  if (!setup_.onLinux) co_return true;
  if (keyringUsable_) co_return *keyringUsable_;
  if (probing_) {
    co_await qCoro(probed_.get(), &Latch::released);
    co_return keyringUsable_.value_or(false);
  }
  probing_ = true;
  bool usable = false;
  try {
    usable = co_await setup_.probe();
  } catch (const std::exception& error) {
    appLog(QStringLiteral("W2W-1701: keyring probe failed -> file fallback"), LogLevel::warning,
           QString::fromUtf8(error.what()));
  }
  keyringUsable_ = usable;
  appLog(usable ? QStringLiteral("W2W-1701: secure storage backend = secret-service")
                : QStringLiteral("W2W-1701: secure storage backend = file fallback"));
  // The waiters go on from the event loop, after the caller that probed, so calls keep the
  // order in which they were made.
  QMetaObject::invokeMethod(probed_.get(), &Latch::release, Qt::QueuedConnection);
  co_return usable;
}

QCoro::Task<std::optional<QString>> SecureStorageService::read(QString key) {
  if (!co_await useKeyring()) co_return fallback_.read(key);
  QKeychain::ReadPasswordJob job(setup_.keyringService);
  job.setKey(key);
  co_await finish(job);
  if (job.error() == QKeychain::NoError) co_return job.textData();
  if (job.error() != QKeychain::EntryNotFound) {
    appLog(keyringFailure("read", key), LogLevel::warning, job.errorString());
    co_return std::nullopt;
  }
  // A value written while the keyring could not be used stays reachable.
  if (setup_.onLinux) co_return fallback_.read(key);
  co_return std::nullopt;
}

QCoro::Task<> SecureStorageService::write(QString key, std::optional<QString> value) {
  if (!co_await useKeyring()) {
    fallback_.write(key, value);
    co_return;
  }
  QKeychain::Error error = QKeychain::NoError;
  QString errorText;
  if (value) {
    QKeychain::WritePasswordJob job(setup_.keyringService);
    job.setKey(key);
    job.setTextData(*value);
    co_await finish(job);
    error = job.error();
    errorText = job.errorString();
  } else {
    QKeychain::DeletePasswordJob job(setup_.keyringService);
    job.setKey(key);
    co_await finish(job);
    error = job.error() == QKeychain::EntryNotFound ? QKeychain::NoError : job.error();
    errorText = job.errorString();
  }
  if (error != QKeychain::NoError) {
    // The file's copy, if any, is then the only one left: it stays.
    appLog(keyringFailure("write", key), LogLevel::warning, errorText);
    co_return;
  }
  // A credential lives in one place only.
  if (setup_.onLinux && fallback_.read(key)) fallback_.write(key, std::nullopt);
}
