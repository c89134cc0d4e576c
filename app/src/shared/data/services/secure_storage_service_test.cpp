/*
 * Checks that SecureStorageService runs its keyring probe once when calls overlap. A write and two
 * reads are started while a slow probe (50 ms, answering "no keyring") is still out. The log is
 * captured to count the backend lines. Later reads must see the value written through the fallback
 * file.
 */
#include <QCoroTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "shared/data/services/secure_storage_service.h"

namespace {

QStringList captured;
QtMessageHandler previous = nullptr;

// Each message is recorded and also passed on to the handler that was installed before, so test
// output still shows it.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  captured << message;
  previous(type, context, message);
}

}  // namespace

class SecureStorageServiceTest : public QObject {
  Q_OBJECT

 private slots:
  // Calls that come while the first probe is still out wait for its answer instead of asking
  // again, and the chosen backend is logged once.
  void sharesOneProbe() {
    QTemporaryDir dir;
    int probes = 0;
    SecureStorageService::Setup setup;
    setup.fallbackPath = dir.filePath(QStringLiteral("secure"));
    setup.machineIdPath = dir.filePath(QStringLiteral("machine-id"));
    // The delay keeps the probe unanswered while all three calls reach useKeyring, so two of them
    // have to wait on the latch.
    setup.probe = [&probes]() -> QCoro::Task<bool> {
      ++probes;
      QTimer delay;
      delay.start(50);
      co_await delay;
      co_return false;
    };
    SecureStorageService storage(std::move(setup));
    captured.clear();
    previous = qInstallMessageHandler(capture);

    auto write = storage.write(QStringLiteral("account"), QStringLiteral("a1"));
    auto firstRead = storage.read(QStringLiteral("account"));
    auto secondRead = storage.read(QStringLiteral("firebase_session"));
    QCoro::waitFor(write);
    const auto first = QCoro::waitFor(firstRead);
    const auto second = QCoro::waitFor(secondRead);
    // Started after the probe has answered, so it uses the cached answer without probing.
    const auto later = QCoro::waitFor(storage.read(QStringLiteral("account")));
    qInstallMessageHandler(nullptr);

    QCOMPARE(probes, 1);
    QCOMPARE(first, QStringLiteral("a1"));
    // The key was never written, so the fallback file has no value for it.
    QCOMPARE(second, std::nullopt);
    QCOMPARE(later, QStringLiteral("a1"));
    QCOMPARE(captured.filter(QStringLiteral("secure storage backend = file fallback")).size(), 1);
  }
};

QTEST_GUILESS_MAIN(SecureStorageServiceTest)
#include "secure_storage_service_test.moc"
