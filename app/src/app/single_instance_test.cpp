// One app per user session, with the real app binary as the later start (and once as the
// first, killed so that it leaves its lock and socket behind).
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "app/single_instance.h"

namespace {

// Bound for each wait on the app binary: its start, its hand-over and its exit.
constexpr int kAppMs = 30'000;

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  // init runs before every test, so no lock or socket carries over from one test to the next.
  void init() {
    runtime_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime_->isValid() && home_->isValid());
  }

  void laterStartHandsOverItsArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("a sign-in link") << QStringList{u"orvane-vpn://login?token=abc"_qs};
    // The message is then only the ending empty line, and activated fires with an empty list.
    QTest::newRow("nothing: the window comes to the front") << QStringList{};
    QTest::newRow("several, in order") << QStringList{u"first"_qs, u"second ünïcode"_qs};
  }

  void laterStartHandsOverItsArguments() {
    QFETCH(QStringList, arguments);
    SingleInstance first(runtime_->path());
    // The test process itself claims, so the app binary started next finds the lock taken and must
    // forward.
    QVERIFY2(first.claim(), qPrintable(first.error()));
    QSignalSpy activated(&first, &SingleInstance::activated);

    QProcess later;
    startApp(later, arguments);
    QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, kAppMs);
    // Comparing the whole list checks both the order and the UTF-8 round trip of "second ünïcode".
    QCOMPARE(activated.first().first().toStringList(), arguments);
    QTRY_COMPARE_WITH_TIMEOUT(later.state(), QProcess::NotRunning, kAppMs);
    QCOMPARE(later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.exitCode(), 0);
  }

  void secondClaimInTheSessionIsRefused() {
    SingleInstance first(runtime_->path());
    QVERIFY(first.claim());
    SingleInstance second(runtime_->path());
    QVERIFY(!second.claim());
    QCOMPARE(second.error(), u"another instance runs"_qs);
  }

  // A crashed app leaves its lock and socket; the next start must become the first, not
  // forward into the void.
  void deadFirstInstanceIsTakenOver() {
    QProcess crashed;
    startApp(crashed, {});
    const QString socketPath = runtime_->filePath(u"orvane-vpn-app.sock"_qs);
    // The socket file appears only once the app listens, which it does after taking the lock.
    // Killing it then leaves both behind.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath), kAppMs);
    ::kill(pid_t(crashed.processId()), SIGKILL);
    QVERIFY(crashed.waitForFinished(kAppMs));
    // Confirms there is stale state for the next claim to clear.
    QVERIFY(QFile::exists(socketPath));

    SingleInstance next(runtime_->path());
    QVERIFY2(next.claim(), qPrintable(next.error()));
    QSignalSpy activated(&next, &SingleInstance::activated);
    QProcess later;
    startApp(later, {u"after the crash"_qs});
    QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, kAppMs);
    QTRY_COMPARE_WITH_TIMEOUT(later.state(), QProcess::NotRunning, kAppMs);
    QCOMPARE(later.exitCode(), 0);
  }

  // Whatever a local process writes, the first instance neither hangs nor acts on a message
  // that never ends.
  void oversizedMessageIsDropped() {
    SingleInstance first(runtime_->path());
    QVERIFY(first.claim());
    QSignalSpy activated(&first, &SingleInstance::activated);
    QLocalSocket flood;
    flood.connectToServer(runtime_->filePath(u"orvane-vpn-app.sock"_qs));
    QVERIFY(flood.waitForConnected(kAppMs));
    // 64 KiB exceeds the 16 KiB limit, so the first instance aborts the connection instead of
    // waiting for an ending that never comes.
    flood.write(QByteArray(64 * 1024, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, kAppMs);
    QCOMPARE(activated.size(), 0);
  }

 private:
  void startApp(QProcess& process, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The app's default directory follows XDG_RUNTIME_DIR, so the app uses the same temporary
    // directory the test claims in. HOME and the XDG config and data paths keep it off the user's
    // real files.
    env.insert(u"XDG_RUNTIME_DIR"_qs, runtime_->path());
    env.insert(u"HOME"_qs, home_->path());
    env.insert(u"XDG_CONFIG_HOME"_qs, home_->filePath(u".config"_qs));
    env.insert(u"XDG_DATA_HOME"_qs, home_->filePath(u".local/share"_qs));
    // Lets the app run without a display.
    env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    process.setProcessEnvironment(env);
    // The app's stderr shows in the test output.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(ORVANE_VPN_PATH), arguments);
    QVERIFY(process.waitForStarted(kAppMs));
  }

  std::unique_ptr<QTemporaryDir> runtime_;
  std::unique_ptr<QTemporaryDir> home_;
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
