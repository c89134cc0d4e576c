/*
 * Tests ServiceVpnPlatform against a LineServer listening on a socket inside a per-run temporary
 * directory. init builds a fresh server and platform for each test, and cleanup tears both down.
 * TMPDIR points into the test directory and XDG_RUNTIME_DIR is unset, so saved log tails land
 * there, and every Qt message is captured. The tests check the JSON each call sends and how
 * refusals, transport failures and odd values are reported. They also cover the state stream with
 * its resubscription, and the placement, modes and link handling of the saved log tail.
 */
#include <sys/stat.h>

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "testing/await_task.h"
#include "testing/line_server.h"
#include "vpn_client/service_vpn_platform.h"
#include "vpn_client/vpn_platform_errors.h"

namespace {

using namespace std::chrono_literals;

QJsonObject phase(const QString& name) { return {{QStringLiteral("phase"), name}}; }

// Collects every Qt message while captureLog is installed, so tests can search for logged errors.
QStringList logLines;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
  logLines.append(message);
}

// lstat reports a symlink's own mode; a missing path gives 0.
mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode;
}

}  // namespace

class ServiceVpnPlatformTest : public QObject {
  Q_OBJECT

 private:
  QString socketPath() const { return dir_.filePath(QStringLiteral("vpn2.sock")); }

  QTemporaryDir dir_;
  std::unique_ptr<LineServer> server_;
  std::unique_ptr<ServiceVpnPlatform> platform_;
  QList<Vpn2State> states_;

  // Records every state the platform's stream delivers; tests then wait for the first one before
  // acting.
  Vpn2StateStream& subscribe() {
    Vpn2StateStream& stream = platform_->vpn2States();
    stream.listen(this, [this](const Vpn2State& state) { states_.append(state); });
    return stream;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The log tail lands under the temporary directory; keep it inside the test's own.
    qputenv("TMPDIR", dir_.path().toUtf8());
    qunsetenv("XDG_RUNTIME_DIR");
  }

  void init() {
    server_ = std::make_unique<LineServer>(socketPath());
    QVERIFY(server_->start());
    platform_ = std::make_unique<ServiceVpnPlatform>(UnixSocketTransport(socketPath()));
    states_.clear();
    logLines.clear();
    qInstallMessageHandler(captureLog);
  }

  void cleanup() {
    // The handler is removed before the platform goes, and the environment is reset because
    // several tests point TMPDIR and XDG_RUNTIME_DIR elsewhere.
    qInstallMessageHandler(nullptr);
    platform_.reset();
    server_.reset();
    qputenv("TMPDIR", dir_.path().toUtf8());
    qunsetenv("XDG_RUNTIME_DIR");
  }

  void callsCarryCommandAndArguments() {
    awaitTask(platform_->vpn2Disconnect(false, QStringLiteral("user")));
    // The recorded call equals this object only when it holds exactly "cmd" and "args".
    QCOMPARE(server_->calls().last(),
             QJsonObject({{QStringLiteral("cmd"), QStringLiteral("disconnect")},
                          {QStringLiteral("args"),
                           QJsonObject{{QStringLiteral("reason"), QStringLiteral("user")}}}}));
  }

  void refusalWithoutErrorText() {
    server_->reply(QStringLiteral("state"), QStringLiteral(R"({"ok":false})"));
    server_->reply(QStringLiteral("flush"), QStringLiteral(R"({"ok":false})"));
    // Flush swallows the refusal as -1, while state raises it with the command named in place of
    // the missing error text.
    QCOMPARE(awaitTask(platform_->vpn2Flush(40s)), -1);
    try {
      awaitTask(platform_->vpn2State(30s));
      QFAIL("a refusal must raise");
    } catch (const ServiceRefusal& refusal) {
      QCOMPARE(refusal.message(), u"service: refused state");
      QCOMPARE(refusal.text(), u"Bad state: service: refused state");
    }
  }

  void flushCountsRecordsSent_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("sent");
    QTest::newRow("whole") << "3" << 3;
    // 3.9 truncates to 3; 1e20 and -1e20 fall outside int; a quoted number and null are not
    // doubles, so those rows give -1.
    QTest::newRow("fraction") << "3.9" << 3;
    QTest::newRow("beyond int") << "1e20" << -1;
    QTest::newRow("below int") << "-1e20" << -1;
    QTest::newRow("text") << "\"3\"" << -1;
    QTest::newRow("absent") << "null" << -1;
  }

  void flushCountsRecordsSent() {
    QFETCH(QString, result);
    server_->reply(QStringLiteral("flush"),
                   QStringLiteral(R"({"ok":true,"result":%1})").arg(result));
    QTEST(awaitTask(platform_->vpn2Flush(40s)), "sent");
  }

  void transportFailures_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("message");
    QTest::newRow("hang up") << "hangUp"
                             << "the service closed the socket";
    QTest::newRow("silence") << "silent"
                             << "no answer in time";
  }

  void transportFailures() {
    QFETCH(QString, script);
    QFETCH(QString, message);
    if (script == u"hangUp") server_->hangUp(QStringLiteral("state"));
    if (script == u"silent") server_->neverAnswer(QStringLiteral("state"));
    const UnixSocketTransport transport(socketPath());
    try {
      // The transport is used directly with a 300 ms limit, so a silent server fails quickly; the
      // message tells a hang-up from a timeout.
      awaitTask(transport.call(QStringLiteral(R"({"cmd":"state"})"), 300ms));
      QFAIL("the call must fail");
    } catch (const ServiceUnreachable& error) {
      QCOMPARE(error.message(), message);
    }
  }

  void replyThatIsNotJsonIsMalformed() {
    server_->reply(QStringLiteral("state"), QStringLiteral("hello"));
    QVERIFY_THROWS_EXCEPTION(MalformedReply, awaitTask(platform_->vpn2State(30s)));
  }

  void absentServiceRaisesNotReadyWithoutConnect() {
    server_->stop();
    try {
      // With the server stopped the probe fails as unreachable, so connect raises before any
      // "connect" is sent.
      awaitTask(platform_->vpn2Connect(QStringLiteral("DE"), false, {}));
      QFAIL("connect must raise");
    } catch (const Vpn2ExtensionNotReady& error) {
      QCOMPARE(error.reason(), u"serviceUnavailable");
    }
  }

  void silentServiceRaisesNotReadyWithinFiveSeconds() {
    server_->neverAnswer(QStringLiteral("state"));
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY_THROWS_EXCEPTION(Vpn2ExtensionNotReady,
                             awaitTask(platform_->vpn2Connect(QStringLiteral("DE"), false, {})));
    // The five-second probe limit plus margin; only the probe ever reached the server.
    QVERIFY(elapsed.elapsed() < 6500);
    QCOMPARE(server_->commands(), QStringList{QStringLiteral("state")});
  }

  void connectReturnsBeforeTheTunnelExists() {
    server_->neverAnswer(QStringLiteral("connect"));
    // vpn2Connect returns after the probe although "connect" never answers; the connect call
    // appears on the server afterwards.
    awaitTask(platform_->vpn2Connect(QStringLiteral("DE"), true, {}));
    QTRY_COMPARE(server_->commands(),
                 QStringList({QStringLiteral("state"), QStringLiteral("connect")}));
    QCOMPARE(server_->calls().last().value(QStringLiteral("args")),
             QJsonObject({{QStringLiteral("country"), QStringLiteral("DE")},
                          {QStringLiteral("kill_switch"), true},
                          {QStringLiteral("started_by"), QStringLiteral("app")}}));
  }

  void connectAnswerPublishesTheCurrentState() {
    subscribe();
    QTRY_COMPARE(states_.size(), 1);
    server_->setState(phase(QStringLiteral("failed")));
    server_->reply(QStringLiteral("connect"),
                   QStringLiteral(R"({"ok":false,"error":"core: a session is already running"})"));
    // A refused connect still triggers a state fetch, so a second state, the failed one, reaches
    // the stream.
    awaitTask(platform_->vpn2Connect(QString(), false, {}));
    QTRY_COMPARE(states_.size(), 2);
    QCOMPARE(states_.last().phase, u"failed");
    QCOMPARE(states_.last().system, u"disconnected");
  }

  void stateEventsAreWrapped_data() {
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("phase");
    QTest::newRow("recovering") << QByteArray(R"({"event":"state","data":{"phase":"recovering"}})")
                                << "connected"
                                << "recovering";
    QTest::newRow("knocking") << QByteArray(R"({"event":"state","data":{"phase":"knocking"}})")
                              << "connecting"
                              << "knocking";
    QTest::newRow("empty phase") << QByteArray(R"({"event":"state","data":{"phase":""}})")
                                 << "disconnected"
                                 << "";
    // Data that is not an object wraps to an empty record, which reads as idle and disconnected.
    QTest::newRow("data not an object")
        << QByteArray(R"({"event":"state","data":"up"})") << "disconnected"
        << "idle";
  }

  void stateEventsAreWrapped() {
    QFETCH(QByteArray, event);
    subscribe();
    QTRY_COMPARE(server_->subscriberCount(), 1);
    QTRY_COMPARE(states_.size(), 1);
    // Non-JSON, another event type and a non-string phase are pushed first; the test expects only
    // the final line to add a state.
    server_->pushLine("not json");
    server_->pushLine(R"({"event":"other","data":{"phase":"connected"}})");
    server_->pushLine(R"({"event":"state","data":{"phase":7}})");
    server_->pushLine(event);
    QTRY_COMPARE(states_.size(), 2);
    QTEST(states_.last().system, "system");
    QTEST(states_.last().phase, "phase");
  }

  void logTailWhenTheServiceIsAbsent() {
    server_->stop();
    QFile::remove(socketPath());
    const auto path = awaitTask(platform_->vpn2LogPath(30s));
    QVERIFY(path);
    QFile file(*path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // With the socket file gone the call fails as unreachable, so the file holds only the one-line
    // note.
    QVERIFY(content.startsWith("(the tunnel service did not answer: "));
    QCOMPARE(content.count('\n'), 1);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(*path).constData(), &info), 0);
    // The file must be 0600 and its directory 0700.
    QCOMPARE(info.st_mode & 0777, 0600u);
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(*path).path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0700u);
  }

  void logTailHoldsTheServiceAnswer() {
    server_->reply(QStringLiteral("logTail"),
                   QStringLiteral(R"({"ok":true,"result":"line one\nline two\n"})"));
    const auto path = awaitTask(platform_->vpn2LogPath(30s));
    QVERIFY(path);
    QVERIFY(path->endsWith(u"/vpn2-service.log"));
    QFile file(*path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("line one\nline two\n"));
    // The tail size is sent as "max", 1048576 bytes.
    QCOMPARE(server_->calls().last().value(QStringLiteral("args")),
             QJsonObject({{QStringLiteral("max"), 1048576}}));
  }

  void logTailNeverFollowsAPlantedLink() {
    const auto first = awaitTask(platform_->vpn2LogPath(30s));
    QVERIFY(first);
    const QString target = dir_.filePath(QStringLiteral("victim"));
    QFile::remove(*first);
    // A symlink planted at the saved path must become a regular file on the next save, and its
    // target must never be created.
    QVERIFY(QFile::link(target, *first));
    QCOMPARE(awaitTask(platform_->vpn2LogPath(30s)), first);
    QVERIFY(!QFile::exists(target));
    QVERIFY(S_ISREG(modeOf(*first)));
    QFile::remove(*first);
  }

  // Whoever holds the name in the temporary directory, the tail is still saved where only
  // this user can read it: in the runtime directory when there is one, else beside it.
  void logTailDespiteASquattedDirectory_data() {
    QTest::addColumn<QString>("squatter");
    QTest::addColumn<bool>("runtimeDirectory");
    // The name is held by a plain file, a link to another directory, or our own leftover with
    // loose modes; with a runtime directory the file goes there instead.
    QTest::newRow("a file, runtime directory") << "file" << true;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a link elsewhere") << "link" << false;
    QTest::newRow("our leftover, open to all") << "leftover" << false;
  }

  void logTailDespiteASquattedDirectory() {
    QFETCH(QString, squatter);
    QFETCH(bool, runtimeDirectory);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    qputenv("TMPDIR", temporary.path().toUtf8());
    const QString squatted = temporary.filePath(QStringLiteral("orvane-vpn-%1").arg(::getuid()));
    if (squatter == u"file") {
      QFile file(squatted);
      QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (squatter == u"link") {
      QVERIFY(QDir(temporary.path()).mkdir(QStringLiteral("elsewhere")));
      QVERIFY(QFile::link(temporary.filePath(QStringLiteral("elsewhere")), squatted));
    } else {
      QVERIFY(QDir(temporary.path()).mkdir(QStringLiteral("orvane-vpn-%1").arg(::getuid())));
      // In Qt's permission flags 0x7755 gives owner and user full access and lets group and others
      // read and enter; the directory must end at 0700.
      QVERIFY(QFile::setPermissions(squatted, QFileDevice::Permissions(0x7755)));
    }
    const QString runtime = temporary.filePath(QStringLiteral("run"));
    if (runtimeDirectory) {
      QVERIFY(QDir(temporary.path()).mkdir(QStringLiteral("run")));
      QVERIFY(QFile::setPermissions(
          runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
      qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }
    server_->reply(QStringLiteral("logTail"), QStringLiteral(R"({"ok":true,"result":"tail\n"})"));

    const auto path = awaitTask(platform_->vpn2LogPath(30s));
    QVERIFY2(path, qPrintable(logLines.join(u'\n')));
    QFile file(*path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("tail\n"));
    const QString directory = QFileInfo(*path).path();
    if (runtimeDirectory) QCOMPARE(directory, runtime);
    // Whichever directory was used must be real, not a link, and private.
    QVERIFY(!QFileInfo(directory).isSymLink());
    QCOMPARE(modeOf(directory) & 0777, 0700u);
    QCOMPARE(modeOf(*path) & 0777, 0600u);
    // Nothing may have been written through the link into its target.
    QVERIFY(!QFile::exists(temporary.filePath(QStringLiteral("elsewhere/vpn2-service.log"))));
  }

  void logTailThatCannotBeSavedSaysWhy() {
    // Not even root may make a directory there.
    qputenv("TMPDIR", "/proc");
    QCOMPARE(awaitTask(platform_->vpn2LogPath(30s)), std::nullopt);
    const QStringList lines = logLines.filter(u"the service log tail was not saved"_qs);
    QCOMPARE(lines.size(), 1);
    // The failure is logged once, naming the directory that could not be made.
    QVERIFY2(lines.first().contains(u"/proc/orvane-vpn-"), qPrintable(lines.first()));
  }

  void killSwitchAnswersWithoutTheService() {
    server_->stop();
    QFile::remove(socketPath());
    // Disarm succeeds without the service; arm reports it as not running.
    QCOMPARE(awaitTask(platform_->killSwitchDisarm()), std::nullopt);
    QCOMPARE(awaitTask(platform_->killSwitchArmCurrent()),
             QStringLiteral("the Orvane VPN tunnel service is not running"));
    QVERIFY(!awaitTask(platform_->killSwitchAvailable()));
    QCOMPARE(awaitTask(platform_->vpn2ExtensionStatus()), u"serviceUnavailable");
    const Vpn2Catalog catalog = awaitTask(platform_->vpn2Catalog(1, 30s));
    QVERIFY(catalog.isEmpty());
    // The catalog carries the socket error, the missing-file message, instead of raising.
    QCOMPARE(catalog.error, QStringLiteral("service unreachable: No such file or directory"));
  }

  void killSwitchAnswersFromTheService() {
    server_->reply(QStringLiteral("killSwitch"),
                   QStringLiteral(R"({"ok":false,"error":"nft failed"})"));
    QCOMPARE(awaitTask(platform_->killSwitchArmCurrent()),
             QStringLiteral("Bad state: service: nft failed"));
    QCOMPARE(awaitTask(platform_->killSwitchDisarm()),
             QStringLiteral("Bad state: service: nft failed"));
    QVERIFY(awaitTask(platform_->killSwitchAvailable()));
    // Calls are recorded in order: arm sends on true, disarm on false, and the status query
    // carries no "args" at all.
    QCOMPARE(server_->calls().at(0).value(QStringLiteral("args")),
             QJsonObject({{QStringLiteral("on"), true}}));
    QCOMPARE(server_->calls().at(1).value(QStringLiteral("args")),
             QJsonObject({{QStringLiteral("on"), false}}));
    QVERIFY(!server_->calls().at(2).contains(QStringLiteral("args")));
  }

  void stateStreamResubscribesWhileTheServiceIsAway() {
    server_->setState(phase(QStringLiteral("connected")));
    subscribe();
    QTRY_COMPARE(states_.size(), 1);
    QCOMPARE(states_.last().system, u"connected");

    server_->stop();
    // Stopping the server ends the subscription, which publishes idle at once.
    QTRY_COMPARE(states_.size(), 2);
    QCOMPARE(states_.last().phase, u"idle");
    QCOMPARE(states_.last().system, u"disconnected");
    // Every 2 seconds: one idle state per failed attempt.
    QTRY_COMPARE_WITH_TIMEOUT(states_.size(), 3, 3000);
    QCOMPARE(states_.last().phase, u"idle");

    server_->setState(phase(QStringLiteral("knocking")));
    QVERIFY(server_->start());
    // A later timer attempt reaches the restarted server; the subscription then delivers its
    // current state and later pushes.
    QTRY_COMPARE_WITH_TIMEOUT(server_->subscriberCount(), 1, 3000);
    QTRY_COMPARE(states_.last().phase, u"knocking");
    server_->push(phase(QStringLiteral("connected")));
    QTRY_COMPARE(states_.last().phase, u"connected");
  }

  // An error nobody expected still ends the subscription the ordinary way: an idle state,
  // a line in the log, and a new subscription 2 seconds later.
  void subscriptionRecoversFromAnUnexpectedError() {
    int attempts = 0;
    const QString path = socketPath();
    platform_ = std::make_unique<ServiceVpnPlatform>(
        UnixSocketTransport([&attempts, path]() -> QCoro::Task<std::unique_ptr<QLocalSocket>> {
          // The first open throws a plain std::runtime_error and the second opens the real socket,
          // so exactly two attempts are expected.
          if (attempts++ == 0) throw std::runtime_error("descriptor table full");
          return UnixSocketTransport::open(path);
        }));
    server_->setState(phase(QStringLiteral("connected")));
    subscribe();
    QTRY_COMPARE(states_.size(), 1);
    QCOMPARE(states_.last().phase, u"idle");
    // The unexpected error text appears exactly once in the captured log.
    QCOMPARE(logLines.filter(u"descriptor table full"_qs).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(server_->subscriberCount(), 1, 3000);
    QTRY_COMPARE(states_.last().phase, u"connected");
    QCOMPARE(attempts, 2);
  }
};

QTEST_GUILESS_MAIN(ServiceVpnPlatformTest)
#include "service_vpn_platform_test.moc"
