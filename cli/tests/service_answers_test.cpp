// orvanectl against a scripted stand-in for the service: the connect request it sends, and
// what it makes of answers that are not what the protocol promises (status 1 with the
// reason) or of a service that hangs up (status 3).
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "testing/line_server.h"

namespace {

// Outcome of one orvanectl run as ctl() collects it. The status stays -1 when the run was killed
// after the wait or did not exit normally, so any comparison with 0, 1 or 3 fails in those cases.
struct Ended {
  int status = -1;
  QByteArray out;
  QByteArray err;
};

}  // namespace

// Before each slot, init() gives the test a fresh LineServer on a socket in the temporary
// directory. The slot scripts how that server answers, runs orvanectl against the socket through
// ctl(), and checks the exit status, the output and the commands the server recorded. cleanup()
// drops the server afterwards.
class ServiceAnswersTest : public QObject {
  Q_OBJECT

 private:
  // One temporary directory serves the whole test object, so every slot's server uses the same
  // vpn2.sock path inside it.
  QTemporaryDir dir_;
  // Replaced in init() and reset in cleanup(), so scripted replies and recorded calls belong to
  // one slot only.
  std::unique_ptr<LineServer> service_;

  // Runs orvanectl while the event loop serves the stand-in.
  Ended ctl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(ORVANECTL_PATH),
                  QStringList{u"--socket"_qs, service_->socketPath()} + arguments);
    Ended ended;
    // QProcess::waitForFinished would block this thread while the server is served by the event
    // loop on this same thread. qWaitFor spins that loop while it polls the process state, so
    // orvanectl gets its answers.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30'000)) {
      // After 30 s the run is killed and the status stays -1. The second wait only reaps the
      // killed process.
      process.kill();
      process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
      ended.status = process.exitCode();
    }
    // Both streams are read after the end, so they hold everything the process wrote.
    ended.out = process.readAllStandardOutput();
    ended.err = process.readAllStandardError();
    return ended;
  }

 private slots:
  // The state reply is seeded as idle with updated_at 1. Commands that finish by fetching the
  // state, and the first line that watch prints, then get a well-formed record.
  void init() {
    QVERIFY(dir_.isValid());
    service_ = std::make_unique<LineServer>(dir_.filePath(u"vpn2.sock"_qs));
    QVERIFY(service_->start());
    service_->setState(QJsonObject{{u"phase"_qs, u"idle"_qs}, {u"updated_at"_qs, 1}});
  }

  void cleanup() { service_.reset(); }

  // Each row gives the command line, the value the kill switch reports for both blocking and
  // holding, and the exact args object the connect call must carry. Countries are upper-cased
  // ("de" becomes "DE", "--entry=nl" becomes "NL"). With no country the args carry an empty
  // string.
  void theConnectRequest_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("blocking");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("a country") << QStringList{u"connect"_qs, u"de"_qs} << false
                               << QByteArray(
                                      R"({"country":"DE","kill_switch":false,"started_by":"cli"})");
    // A kill switch that blocks now (here: holding after a tunnel died) is not dropped by
    // the next connect.
    QTest::newRow("fastest, kill switch holding")
        << QStringList{u"connect"_qs} << true
        << QByteArray(R"({"country":"","kill_switch":true,"started_by":"cli"})");
    // --all-networks becomes include_all_networks:true, and entry_country appears only in the row
    // that passes --entry.
    QTest::newRow("everything")
        << QStringList{u"connect"_qs, u"CH"_qs, u"--entry=nl"_qs, u"--all-networks"_qs,
                       u"--kill-switch"_qs}
        << false
        << QByteArray(R"({"country":"CH","entry_country":"NL","include_all_networks":true,)"
                      R"("kill_switch":true,"started_by":"cli"})");
  }

  // The expected order is: kill switch status before connecting, then the connect, then a state
  // fetch. Index 1 is therefore the connect, and its args are compared as JSON objects, so key
  // order does not matter.
  void theConnectRequest() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, blocking);
    QFETCH(QByteArray, request);
    // %1 fills both blocking and holding with the same literal.
    service_->reply(
        u"killSwitchStatus"_qs,
        QStringLiteral(R"({"ok":true,"result":{"blocking":%1,"holding":%1,"tunnel":false}})")
            .arg(blocking ? u"true"_qs : u"false"_qs));
    service_->reply(u"connect"_qs, uR"({"ok":true,"result":{"ok":true}})"_qs);
    const Ended run = ctl(arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(service_->commands(),
             (QStringList{u"killSwitchStatus"_qs, u"connect"_qs, u"state"_qs}));
    QCOMPARE(service_->calls().at(1).value(u"args"_qs).toObject(),
             QJsonDocument::fromJson(request).object());
  }

  // Each row scripts one reply for one command and names the text that stderr must contain. Rows
  // whose complaint ends after the field name ("state: ", "catalog: ") pin only that prefix, not
  // the rest of the parser's message.
  void answersOutsideTheProtocol_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("complaint");
    const QByteArray notUnderstood = "orvanectl: the service's answer was not understood: ";
    QTest::newRow("not JSON") << QStringList{u"version"_qs} << u"version"_qs << u"<html>"_qs
                              << notUnderstood + "the reply is not a JSON object";
    QTest::newRow("a phase that is a number")
        << QStringList{u"status"_qs} << u"state"_qs << uR"({"ok":true,"result":{"phase":5}})"_qs
        << notUnderstood + "state: ";
    QTest::newRow("a catalog version that is text")
        << QStringList{u"servers"_qs} << u"catalog"_qs
        << uR"({"ok":true,"result":{"version":"new","countries":[]}})"_qs
        << notUnderstood + "catalog: ";
    QTest::newRow("a kill switch without its flags")
        << QStringList{u"killswitch"_qs, u"status"_qs} << u"killSwitchStatus"_qs
        << uR"({"ok":true,"result":{"blocking":true}})"_qs
        << notUnderstood + "kill switch: \"holding\" is not a bool";
    QTest::newRow("a log that is not text")
        << QStringList{u"logs"_qs} << u"logTail"_qs << uR"({"ok":true,"result":12})"_qs
        << notUnderstood + "the log tail is not text";
    // A result without ok cannot be read as success or failure, so only the common not-understood
    // prefix is required.
    QTest::newRow("a connect answer without ok")
        << QStringList{u"connect"_qs, u"DE"_qs} << u"connect"_qs
        << uR"({"ok":true,"result":{"failure":{}}})"_qs << notUnderstood;
    // For ok:false, the service's error text follows "service: ". In the next row there is no
    // error, and orvanectl names the refused command instead.
    QTest::newRow("a refusal") << QStringList{u"killswitch"_qs, u"on"_qs} << u"killSwitch"_qs
                               << uR"({"ok":false,"error":"nft -f: exit status 1: no table"})"_qs
                               << QByteArray("orvanectl: service: nft -f: exit status 1: no table");
    QTest::newRow("a refusal without a reason")
        << QStringList{u"disconnect"_qs} << u"disconnect"_qs << uR"({"ok":false})"_qs
        << QByteArray("orvanectl: service: refused disconnect");
  }

  // Every malformed or refused answer must end with status 1. Status 3 is reserved for a lost
  // connection, as aServiceThatHangsUp shows.
  void answersOutsideTheProtocol() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QByteArray, complaint);
    service_->reply(command, reply);
    const Ended run = ctl(arguments);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(complaint), run.err.constData());
  }

  // A failed connect's answer is the service's, whole, for a script; the reason on stderr.
  void aFailedConnect() {
    // The answer is well-formed but has ok:false, so it is a failure under the protocol. With
    // --json the result is still printed on stdout, the status is 1, and stderr joins the failure
    // as "OUTCOME at stage: text".
    service_->reply(
        u"connect"_qs,
        uR"({"ok":true,"result":{"ok":false,"failure":{"outcome":"N_ALL_UDP_EXHAUSTED",)"
        uR"("stage":"handshake","text":"no entry point answered"}}})"_qs);
    const Ended run = ctl({u"connect"_qs, u"DE"_qs, u"--json"_qs});
    QCOMPARE(run.status, 1);
    QCOMPARE(QJsonDocument::fromJson(run.out).object()[u"failure"_qs][u"outcome"_qs].toString(),
             u"N_ALL_UDP_EXHAUSTED"_qs);
    QVERIFY(run.err.contains(
        "orvanectl: connect failed: N_ALL_UDP_EXHAUSTED at handshake: no entry point answered"));
  }

  // The disconnect command gets no answer because the socket is closed. orvanectl treats this as
  // an unreachable service: status 3 and a hint to check orvanesvc.
  void aServiceThatHangsUp() {
    service_->hangUp(u"disconnect"_qs);
    const Ended run = ctl({u"disconnect"_qs});
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("(the service closed the socket); is orvanesvc running?"),
             run.err.constData());
  }

  // One line per change: a repeated record is not one. A service that goes away ends the
  // watch with status 3.
  void watchPrintsEachChangeOnce() {
    // watch is started directly rather than through ctl() because it does not end by itself. The
    // test must read its output while pushing records and then stop the server.
    QProcess watch;
    watch.start(QStringLiteral(ORVANECTL_PATH),
                {u"--socket"_qs, service_->socketPath(), u"watch"_qs});
    // Records pushed before watch subscribes could be missed, so pushing waits until the server
    // counts one subscriber.
    QTRY_COMPARE(service_->subscriberCount(), 1);
    const QJsonObject catalog{
        {u"phase"_qs, u"catalog"_qs}, {u"country"_qs, u"DE"_qs}, {u"updated_at"_qs, 2}};
    // The same catalog record goes out twice and must print once. Counted with the initial idle
    // state and the failure, that makes three lines.
    service_->push(catalog);
    service_->push(catalog);
    service_->push(
        QJsonObject{{u"phase"_qs, u"failed"_qs},
                    {u"failure"_qs, QJsonObject{{u"outcome"_qs, u"A_API_UNREACHABLE"_qs},
                                                {u"stage"_qs, u"catalog"_qs},
                                                {u"text"_qs, u"no address answered"_qs}}},
                    {u"updated_at"_qs, 3}});
    QByteArray out;
    // Output arrives in pieces, so each retry appends whatever is new and counts the newlines
    // until all three lines are in.
    QTRY_VERIFY((out += watch.readAllStandardOutput()).count('\n') == 3);
    // Stopping the server ends the state stream, and watch must treat that like a lost service:
    // exit code 3 and a message on stderr.
    service_->stop();
    QTRY_COMPARE(watch.state(), QProcess::NotRunning);
    QCOMPARE(watch.exitCode(), 3);
    // Only the line endings are checked, since each line has some prefix before the phase. The
    // failed record prints in the same "OUTCOME at stage: text" form as a failed connect.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QVERIFY2(lines.at(0).endsWith(" idle"), out.constData());
    QVERIFY2(lines.at(1).endsWith(" catalog DE"), out.constData());
    QVERIFY2(lines.at(2).endsWith(" failed A_API_UNREACHABLE at catalog: no address answered"),
             out.constData());
    QVERIFY(watch.readAllStandardError().contains("orvanectl: the service ended the state stream"));
  }
};

QTEST_GUILESS_MAIN(ServiceAnswersTest)
#include "service_answers_test.moc"
