// The secure store against a real Secret Service: gnome-keyring on a private session bus of the
// test's own, in a throwaway home. Each store call runs in a fresh process (secure_store_tool),
// as a later start of the app would.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "shared/data/services/keyring_file_store.h"
#include "testing/private_session_bus.h"

namespace {

constexpr auto session = "firebase_session";

struct ToolRun {
  QString out;
  QString log;
};

}  // namespace

class SecureStorageKeyringTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    QVERIFY(QDir().mkpath(runtimeDir()));
    QVERIFY(QFile::setPermissions(runtimeDir(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile machineId(machineIdPath());
    QVERIFY(machineId.open(QIODevice::WriteOnly));
    machineId.write("0123456789abcdef0123456789abcdef\n");
  }

  void cleanup() {
    stopProcess(keyring_);
    bus_.reset();
    home_.reset();
  }

  // An open default collection is used: nothing reaches the fallback file, and a later run
  // finds the value again.
  void usesTheKeyringWhenUnlocked() {
    startBus();
    startKeyring(true);
    const ToolRun write = runTool({QStringLiteral("write"), session, QStringLiteral("s1")});
    QVERIFY2(
        write.log.contains(QStringLiteral("W2W-1701: secure storage backend = secret-service")),
        qPrintable(write.log));
    QCOMPARE(runTool({QStringLiteral("read"), session}).out, QStringLiteral("value:s1"));
    QVERIFY(!QFile::exists(fallbackPath()));

    runTool({QStringLiteral("write"), session});
    QCOMPARE(runTool({QStringLiteral("read"), session}).out, QStringLiteral("none"));
  }

  // Without a usable keyring the file takes the value, created private, with one warning
  // saying why.
  void fallsBackToTheFile_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("warning");
    QTest::newRow("locked")
        << QStringLiteral("locked")
        << QStringLiteral("W2W-1701: keyring not usable without a prompt (exit 0, \"b true\")");
    QTest::newRow("no Secret Service")
        << QStringLiteral("absent")
        << QStringLiteral("W2W-1701: keyring not usable without a prompt (exit 1");
    QTest::newRow("no session bus")
        << QStringLiteral("no bus")
        << QStringLiteral("W2W-1701: keyring not usable without a prompt");
  }
  void fallsBackToTheFile() {
    QFETCH(QString, setting);
    QFETCH(QString, warning);
    if (setting != QLatin1String("no bus")) startBus();
    if (setting == QLatin1String("locked")) lockedKeyring();

    const ToolRun write = runTool({QStringLiteral("write"), session, QStringLiteral("s1")});
    QVERIFY2(write.log.contains(QStringLiteral("W2W-1701: secure storage backend = file fallback")),
             qPrintable(write.log));
    QCOMPARE(
        write.log.count(QRegularExpression(QStringLiteral("W2W-1701: keyring (not usable|probe)"))),
        1);
    QVERIFY2(write.log.contains(warning), qPrintable(write.log));

    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(fallbackPath()).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
    QCOMPARE(runTool({QStringLiteral("read"), session}).out, QStringLiteral("value:s1"));
  }

  // A value written while the keyring was locked is still found once it opens again; the next
  // write moves it into the keyring and out of the file.
  void keepsFallbackValuesWhenTheKeyringComesBack() {
    startBus();
    lockedKeyring();
    runTool({QStringLiteral("write"), session, QStringLiteral("written-while-locked")});
    QCOMPARE(KeyringFileStore(fallbackPath(), machineIdPath()).read(session),
             QStringLiteral("written-while-locked"));

    stopProcess(keyring_);
    startKeyring(true);
    const ToolRun read = runTool({QStringLiteral("read"), session});
    QVERIFY(read.log.contains(QStringLiteral("backend = secret-service")));
    QCOMPARE(read.out, QStringLiteral("value:written-while-locked"));

    runTool({QStringLiteral("write"), session, QStringLiteral("s2")});
    QCOMPARE(KeyringFileStore(fallbackPath(), machineIdPath()).read(session), std::nullopt);
    QCOMPARE(runTool({QStringLiteral("read"), session}).out, QStringLiteral("value:s2"));
  }

 private:
  QString runtimeDir() const { return home_->path() + QStringLiteral("/run"); }
  QString machineIdPath() const { return home_->path() + QStringLiteral("/machine-id"); }
  QString fallbackPath() const {
    return home_->path() + QStringLiteral("/.local/share/orvane-vpn/secure");
  }
  QString busAddress() const { return PrivateSessionBus::addressIn(home_->path()); }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP"}) {
      env.remove(QString::fromLatin1(name));
    }
    return env;
  }

  void startBus() {
    bus_ = std::make_unique<PrivateSessionBus>(home_->path());
    bus_->start(environment());
  }

  // gnome-keyring's secrets component, given the login password when `unlock` is set; without
  // it an existing login keyring stays locked.
  void startKeyring(bool unlock) {
    keyring_ = std::make_unique<QProcess>();
    keyring_->setProcessEnvironment(environment());
    QStringList args{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlock) args << QStringLiteral("--unlock");
    keyring_->start(QStringLiteral("gnome-keyring-daemon"), args);
    QVERIFY(keyring_->waitForStarted());
    if (unlock) keyring_->write("pw");
    keyring_->closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(defaultCollectionLocked() == (unlock ? "b false" : "b true"), 10000);
  }

  // A login keyring made once, then the daemon started again without its password.
  void lockedKeyring() {
    startKeyring(true);
    stopProcess(keyring_);
    startKeyring(false);
  }

  QString defaultCollectionLocked() const {
    QProcess busctl;
    busctl.setProcessEnvironment(environment());
    busctl.start(QStringLiteral("busctl"),
                 {QStringLiteral("--user"), QStringLiteral("get-property"),
                  QStringLiteral("org.freedesktop.secrets"),
                  QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                  QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    busctl.waitForFinished(5000);
    return QString::fromUtf8(busctl.readAllStandardOutput()).trimmed();
  }

  ToolRun runTool(const QStringList& args) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral(SECURE_STORE_TOOL),
               QStringList{fallbackPath(), machineIdPath()} + args);
    if (!tool.waitForFinished(20000)) {
      tool.kill();
      tool.waitForFinished();
    }
    return {QString::fromUtf8(tool.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(tool.readAllStandardError())};
  }

  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<QProcess> keyring_;
};

QTEST_GUILESS_MAIN(SecureStorageKeyringTest)
#include "secure_storage_keyring_test.moc"
