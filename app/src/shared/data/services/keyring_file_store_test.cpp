/*
 * Tests the keyring fallback store against files in a temporary directory, with two machine-id
 * files whose contents end in a newline. Log messages are captured so tests can count warnings;
 * cleanup removes only the store file, so directories made by earlier tests remain. Covers round
 * trips on one machine, file modes, rejection of foreign or malformed files, the keystream layout
 * and the default path.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "shared/data/services/keyring_file_store.h"

namespace {

QStringList captured;
QtMessageHandler previous = nullptr;

// Records each message, then passes it on to the previous handler.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  captured << message;
  previous(type, context, message);
}

void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

int modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

}  // namespace

class KeyringFileStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    writeFile(machineA(), "0123456789abcdef0123456789abcdef\n");
    writeFile(machineB(), "fedcba9876543210fedcba9876543210\n");
    captured.clear();
    previous = qInstallMessageHandler(capture);
  }
  void cleanup() {
    qInstallMessageHandler(nullptr);
    QFile::remove(storePath());
  }

  // Values survive a new process on the same machine; the file is private from its first byte
  // and holds no readable text.
  void keepsValuesPrivatelyOnThisMachine() {
    {
      KeyringFileStore store(storePath(), machineA());
      store.write(QStringLiteral("firebase_session"), QStringLiteral("{\"uid\":\"u1\"}"));
      store.write(QStringLiteral("account"), QStringLiteral("{\"email\":\"x\"}"));
      // Writing then removing a key checks that removal also reaches the file.
      store.write(QStringLiteral("account"), std::nullopt);
    }
    QCOMPARE(modeOf(storePath()), 0600);
    // Only the store's own directory is checked here, though the data directory above it is also
    // made by the store.
    QCOMPARE(modeOf(dir_.path() + QStringLiteral("/data/orvane-vpn")), 0700);
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The stored text contains uid, so its absence shows the file is scrambled.
    QVERIFY(!file.readAll().contains("uid"));

    KeyringFileStore later(storePath(), machineA());
    QCOMPARE(later.read(QStringLiteral("firebase_session")), QStringLiteral("{\"uid\":\"u1\"}"));
    QCOMPARE(later.read(QStringLiteral("account")), std::nullopt);
    // No warning means the file read back as a valid store.
    QVERIFY(captured.isEmpty());
  }

  // A file from another machine, or one that is not the store's, reads as empty with one
  // warning and is replaced by the next write.
  void startsEmptyFromAnUnreadableFile_data() {
    QTest::addColumn<QByteArray>("foreignContent");
    // Scrambled with machine B's id, while the store reads with machine A's; the test expects it
    // rejected.
    QTest::newRow("another machine's file") << KeyringFileStore::scramble(
        "{\"firebase_session\":\"s\"}", "fedcba9876543210fedcba9876543210");
    QTest::newRow("not JSON") << QByteArray("plain text");
    // Scrambled with machine A's id, so it parses, but the numeric value rejects the whole file.
    QTest::newRow("values that are not strings")
        << KeyringFileStore::scramble("{\"account\":7}", "0123456789abcdef0123456789abcdef");
  }
  void startsEmptyFromAnUnreadableFile() {
    QFETCH(QByteArray, foreignContent);
    QVERIFY(QDir().mkpath(dir_.path() + QStringLiteral("/data/orvane-vpn")));
    writeFile(storePath(), foreignContent);

    KeyringFileStore store(storePath(), machineA());
    QCOMPARE(store.read(QStringLiteral("firebase_session")), std::nullopt);
    QCOMPARE(store.read(QStringLiteral("account")), std::nullopt);
    // Two reads give one warning, since the failed load is cached.
    QCOMPARE(
        captured.filter(QStringLiteral("W2W-1701: keyring fallback unreadable -> starting empty"))
            .size(),
        1);

    // The write replaces the foreign file with only this key.
    store.write(QStringLiteral("account"), QStringLiteral("mine"));
    KeyringFileStore later(storePath(), machineA());
    QCOMPARE(later.read(QStringLiteral("account")), QStringLiteral("mine"));
    QCOMPARE(later.read(QStringLiteral("firebase_session")), std::nullopt);
  }

  // Each 32 bytes take the next block of the keystream; 70 bytes reach block 2.
  void scramblesWithOneBlockPer32Bytes() {
    // Scrambling zeros yields the keystream itself; 70 bytes span blocks 0 to 2, as byte 64 starts
    // block 2.
    const QByteArray zeros(70, '\0');
    const QByteArray stream = KeyringFileStore::scramble(zeros, "m");
    QCOMPARE(stream.size(), 70);
    QVERIFY(stream.left(32) != stream.mid(32, 32));
    QVERIFY(stream.mid(64, 6) != stream.left(6) && stream.mid(64, 6) != stream.mid(32, 6));
    // Keystream bytes depend only on position, so a shorter input gets the same prefix.
    QCOMPARE(KeyringFileStore::scramble(zeros.left(40), "m"), stream.left(40));
    // Scrambling twice gives back the input.
    QCOMPARE(KeyringFileStore::scramble(stream, "m"), zeros);
    QVERIFY(KeyringFileStore::scramble(zeros, "n") != stream);
  }

  void pathFollowsTheDataHome_data() {
    QTest::addColumn<QByteArray>("dataHome");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("path");
    QTest::newRow("XDG_DATA_HOME")
        << QByteArray("/x/data") << QByteArray("/h") << QStringLiteral("/x/data/orvane-vpn/secure");
    QTest::newRow("empty XDG_DATA_HOME") << QByteArray("") << QByteArray("/h")
                                         << QStringLiteral("/h/.local/share/orvane-vpn/secure");
    // A null QByteArray unsets the variable, while an empty one sets it to empty; dataHome treats
    // both alike.
    QTest::newRow("no HOME") << QByteArray() << QByteArray()
                             << QStringLiteral("./.local/share/orvane-vpn/secure");
  }
  void pathFollowsTheDataHome() {
    QFETCH(QByteArray, dataHome);
    QFETCH(QByteArray, home);
    QFETCH(QString, path);
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    dataHome.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", dataHome);
    home.isNull() ? qunsetenv("HOME") : qputenv("HOME", home);
    const QString actual = KeyringFileStore::defaultPath();
    // The variables are restored before QCOMPARE, which returns from the test on failure.
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("HOME", savedHome);
    QCOMPARE(actual, path);
  }

 private:
  QString storePath() const { return dir_.path() + QStringLiteral("/data/orvane-vpn/secure"); }
  QString machineA() const { return dir_.path() + QStringLiteral("/machine-a"); }
  QString machineB() const { return dir_.path() + QStringLiteral("/machine-b"); }

  QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(KeyringFileStoreTest)
#include "keyring_file_store_test.moc"
