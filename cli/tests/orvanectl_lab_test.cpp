// orvanectl against the real service in the lab's client namespace: every command with its
// exit status, --json answers read back, watch printing a real connect's phases, a caller the
// service does not permit, and the service gone.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>

#include "lab_helper.h"
#include "orvanectl_run.h"
#include "sandboxed_service.h"

namespace {

// The phases of a connect that succeeds, in the order the service publishes them.
const QStringList kConnectPhases{u"catalog"_qs,  u"access"_qs,    u"knocking"_qs,
                                 u"starting"_qs, u"verifying"_qs, u"connected"_qs};
constexpr int kWatchMs = 60'000;
// The user nobody: neither root nor a login account, so the service lets it only read.
const QStringList kAsNobody{u"setpriv"_qs, u"--reuid=65534"_qs, u"--regid=65534"_qs,
                            u"--clear-groups"_qs};

QJsonObject jsonObject(const QByteArray& line) { return QJsonDocument::fromJson(line).object(); }

QByteArray why(const CtlRun& run) { return "stdout: " + run.out + "\nstderr: " + run.err; }

// `watch` running on its own while the test acts.
class Watcher {
 public:
  Watcher(const QString& socket, const QStringList& options) {
    process_.start(QStringLiteral(ORVANECTL_PATH),
                   QStringList{u"--socket"_qs, socket, u"watch"_qs} + options);
  }
  ~Watcher() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished();
  }

  // Reads until a line contains `text`; every line read so far.
  QList<QByteArray> linesUntil(const QByteArray& text) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWatchMs) {
      while (process_.canReadLine()) {
        lines_.append(process_.readLine().chopped(1));
        if (lines_.last().contains(text)) return lines_;
      }
      if (process_.state() == QProcess::NotRunning) break;
      process_.waitForReadyRead(1000);
    }
    return lines_;
  }

  // Sends `signal` and waits for the end; the exit status, or -1 for a crash or no end.
  int stop(int signal) {
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    if (!process_.waitForFinished(10'000) || process_.exitStatus() != QProcess::NormalExit) {
      return -1;
    }
    return process_.exitCode();
  }

  QByteArray errors() { return process_.readAllStandardError(); }

 private:
  QProcess process_;
  QList<QByteArray> lines_;
};

}  // namespace

class OrvanectlLabTest : public QObject {
  Q_OBJECT

 private:
  LabNetwork lab_{QStringLiteral("ctl")};
  std::unique_ptr<SandboxedService> service_;

  CtlRun ctl(const QStringList& arguments, const QStringList& prefix = {}) const {
    return runCtl(QStringList{u"--socket"_qs, service_->socketPath()} + arguments, prefix);
  }

  QJsonObject ctlJson(const QStringList& arguments) const {
    const CtlRun run = ctl(arguments + QStringList{u"--json"_qs});
    if (run.status != 0) qWarning().noquote() << why(run);
    return jsonObject(run.out);
  }

  bool clientHasKillSwitchTable() const {
    return lab_.inClient({u"nft"_qs, u"list"_qs, u"table"_qs, u"inet"_qs, u"orvane"_qs})
        .has_value();
  }

 private slots:
  void initTestCase() {
    const auto up = lab_.up();
    QVERIFY2(up, qPrintable(up ? QString() : up.error()));
    service_ = std::make_unique<SandboxedService>(lab_);
    const auto started = service_->start();
    QVERIFY2(started, qPrintable(started ? QString() : started.error()));
    // The socket is open to everyone (0666); its folder in the test's root must be too, so
    // that another user can reach it as it reaches /run/orvane on a host.
    const QString run = QFileInfo(service_->socketPath()).absolutePath();
    for (const QString& folder : {QFileInfo(run).absolutePath(), run}) {
      QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup));
    }
  }

  void cleanupTestCase() {
    if (service_) service_->stop();
    service_.reset();
    lab_.down();
  }

  void cleanup() {
    if (QTest::currentTestFailed() && service_) {
      qWarning().noquote() << "service log:\n" << service_->log();
    }
  }

  void anIdleService() {
    const QJsonObject version = ctlJson({u"version"_qs});
    QCOMPARE(version[u"orvanectl"_qs].toString(), QStringLiteral(ORVANE_VERSION));
    QCOMPARE(version[u"service"_qs][u"engine"_qs].toString(), u"1"_qs);
    QVERIFY(version[u"service"_qs][u"kit"_qs].toBool());

    const QJsonObject status = ctlJson({u"status"_qs});
    QCOMPARE(status[u"state"_qs][u"phase"_qs].toString(), u"idle"_qs);
    QCOMPARE(status[u"kill_switch"_qs][u"blocking"_qs], QJsonValue(false));

    const CtlRun human = ctl({u"status"_qs});
    QVERIFY2(human.status == 0, why(human));
    QVERIFY2(human.out.contains("State:       idle\n"), why(human));
    QVERIFY2(human.out.contains("Kill switch: off\n"), why(human));
  }

  // Before its first refresh the service has no catalog to show: that is a failure, not an
  // empty list.
  void serversNeedACatalog() {
    const CtlRun none = ctl({u"servers"_qs});
    QCOMPARE(none.status, 1);
    QVERIFY2(none.err.contains("orvanectl: service: no catalog"), why(none));

    const CtlRun refreshed = ctl({u"servers"_qs, u"--refresh"_qs, u"--json"_qs});
    QVERIFY2(refreshed.status == 0, why(refreshed));
    const QJsonObject catalog = jsonObject(refreshed.out);
    QStringList countries;
    for (const auto& country : catalog[u"countries"_qs].toArray()) {
      countries.append(country[u"iso"_qs].toString());
    }
    countries.sort();
    QCOMPARE(countries, (QStringList{u"CH"_qs, u"DE"_qs, u"NL"_qs}));
    QCOMPARE(catalog[u"chains"_qs].toArray(),
             (QJsonArray{QJsonObject{{u"entry"_qs, u"CH"_qs}, {u"exit"_qs, u"CH"_qs}}}));

    const CtlRun human = ctl({u"servers"_qs});
    QVERIFY2(human.status == 0, why(human));
    QVERIFY2(human.out.contains("  DE  2 nodes  free+paid  Berlin, Frankfurt\n"), why(human));
    QVERIFY2(human.out.contains("CH -> CH"), why(human));
  }

  void watchPrintsTheConnectsPhases() {
    Watcher json(service_->socketPath(), {u"--json"_qs});
    Watcher human(service_->socketPath(), {});
    QVERIFY(json.linesUntil("\"idle\"").size() == 1);
    QVERIFY(human.linesUntil(" idle").size() == 1);

    const CtlRun connect = ctl({u"connect"_qs, u"de"_qs, u"--json"_qs});
    QVERIFY2(connect.status == 0, why(connect));
    QCOMPARE(jsonObject(connect.out), (QJsonObject{{u"ok"_qs, true}}));

    QStringList phases;
    for (const QByteArray& line : json.linesUntil("\"connected\"")) {
      const QString phase = jsonObject(line)[u"phase"_qs].toString();
      if (phases.isEmpty() || phases.last() != phase) phases.append(phase);
    }
    QCOMPARE(phases, QStringList{u"idle"_qs} + kConnectPhases);
    const QList<QByteArray> humanLines = human.linesUntil(" connected ");
    QVERIFY2(humanLines.last().contains(" connected DE ("), humanLines.last().constData());

    // Either stop signal ends a watch as a success.
    QCOMPARE(json.stop(SIGTERM), 0);
    QCOMPARE(human.stop(SIGINT), 0);
    QVERIFY2(json.errors().isEmpty(), json.errors().constData());
  }

  void aConnectedService() {
    const QJsonObject status = ctlJson({u"status"_qs});
    QCOMPARE(status[u"state"_qs][u"phase"_qs].toString(), u"connected"_qs);
    QCOMPARE(status[u"state"_qs][u"country"_qs].toString(), u"DE"_qs);
    QCOMPARE(status[u"kill_switch"_qs][u"tunnel"_qs], QJsonValue(true));

    const CtlRun human = ctl({u"status"_qs});
    QVERIFY2(human.status == 0, why(human));
    QVERIFY2(human.out.contains("State:       connected\nCountry:     DE ("), why(human));
    QVERIFY2(human.out.contains("Connected:   "), why(human));
    QVERIFY2(human.out.contains("Tunnel:      up"), why(human));

    // The service refuses a second session; its reason reaches the user.
    const CtlRun again = ctl({u"connect"_qs, u"NL"_qs});
    QCOMPARE(again.status, 1);
    QVERIFY2(again.err.contains("connect failed: X_UNKNOWN at start: core: a session is already "
                                "running"),
             why(again));
  }

  void theKillSwitch() {
    const QJsonObject on = ctlJson({u"killswitch"_qs, u"on"_qs});
    QCOMPARE(on,
             (QJsonObject{{u"blocking"_qs, true}, {u"holding"_qs, false}, {u"tunnel"_qs, true}}));
    QVERIFY(clientHasKillSwitchTable());

    const CtlRun status = ctl({u"killswitch"_qs, u"status"_qs});
    QVERIFY2(status.status == 0, why(status));
    QVERIFY2(status.out.startsWith("Kill switch: on\nTunnel:      up"), why(status));

    const QJsonObject off = ctlJson({u"killswitch"_qs, u"off"_qs});
    QCOMPARE(off[u"blocking"_qs], QJsonValue(false));
    QVERIFY(!clientHasKillSwitchTable());
  }

  void theServiceLog() {
    const CtlRun tail = ctl({u"logs"_qs, u"--bytes"_qs, u"4096"_qs});
    QVERIFY2(tail.status == 0, why(tail));
    QVERIFY(!tail.out.isEmpty());
    QVERIFY(tail.out.size() <= 4096);
    QVERIFY2(service_->log().toUtf8().endsWith(tail.out), why(tail));

    const CtlRun json = ctl({u"logs"_qs, u"--json"_qs});
    QVERIFY2(json.status == 0, why(json));
    const QJsonValue text = QJsonDocument::fromJson("[" + json.out + "]").array().first();
    QVERIFY(text.isString());
    QVERIFY(text.toString().contains(u"connect"_qs));
  }

  // Reading is open to every local user; the rest is not, and the service's reason shows.
  void aCallerTheServiceDoesNotPermit() {
    const CtlRun reads = ctl({u"status"_qs, u"--json"_qs}, kAsNobody);
    QVERIFY2(reads.status == 0, why(reads));
    QCOMPARE(jsonObject(reads.out)[u"state"_qs][u"phase"_qs].toString(), u"connected"_qs);

    for (const QStringList& command :
         {QStringList{u"disconnect"_qs}, QStringList{u"logs"_qs},
          QStringList{u"killswitch"_qs, u"on"_qs}, QStringList{u"connect"_qs, u"NL"_qs}}) {
      const CtlRun refused = ctl(command, kAsNobody);
      QCOMPARE(refused.status, 1);
      QVERIFY2(refused.err.contains("orvanectl: service: not permitted"), why(refused));
    }
    QCOMPARE(ctlJson({u"status"_qs})[u"state"_qs][u"phase"_qs].toString(), u"connected"_qs);
  }

  void disconnecting() {
    const CtlRun done = ctl({u"disconnect"_qs});
    QVERIFY2(done.status == 0, why(done));
    QCOMPARE(done.out, QByteArray("Disconnected.\n"));
    QCOMPARE(ctlJson({u"status"_qs})[u"state"_qs][u"phase"_qs].toString(), u"idle"_qs);
  }

  // Two hops, asked for in words; what the user reads on the way.
  void aTwoHopConnect() {
    const CtlRun connect = ctl({u"connect"_qs, u"ch"_qs, u"--entry"_qs, u"ch"_qs});
    QVERIFY2(connect.status == 0, why(connect));
    QVERIFY2(connect.out.startsWith("Connecting to CH…\nState:       connected\n"), why(connect));
    QVERIFY2(connect.out.contains("Node:        ch-gva-1 (entering through ch-zrh-1)\n"),
             why(connect));
    QCOMPARE(ctl({u"disconnect"_qs}).status, 0);
  }

  // Without a tunnel there is nothing to guard yet, and the user is told what arms it; a
  // connect asked to arm it does, and the disconnect releases it.
  void aConnectWithTheKillSwitch() {
    const CtlRun idle = ctl({u"killswitch"_qs, u"on"_qs});
    QVERIFY2(idle.status == 0, why(idle));
    QVERIFY2(idle.out.startsWith("Kill switch: off\nTunnel:      down\n"), why(idle));
    QVERIFY2(idle.out.contains("orvanectl connect --kill-switch"), why(idle));

    QCOMPARE(ctl({u"connect"_qs, u"NL"_qs, u"--kill-switch"_qs}).status, 0);
    QCOMPARE(ctlJson({u"killswitch"_qs, u"status"_qs}),
             (QJsonObject{{u"blocking"_qs, true}, {u"holding"_qs, false}, {u"tunnel"_qs, true}}));
    QVERIFY(clientHasKillSwitchTable());
    QCOMPARE(ctl({u"disconnect"_qs}).status, 0);
    QCOMPARE(ctlJson({u"killswitch"_qs, u"status"_qs})[u"blocking"_qs], QJsonValue(false));
    QVERIFY(!clientHasKillSwitchTable());
  }

  // Interrupted while it waits, orvanectl says the connect goes on; the service finishes it.
  void anInterruptedConnectGoesOn() {
    QVERIFY(lab_.admin(u"POST"_qs, u"/faults"_qs, R"({"delay":{"/v1/access":3}})"));
    QProcess connect;
    connect.start(QStringLiteral(ORVANECTL_PATH),
                  {u"--socket"_qs, service_->socketPath(), u"connect"_qs, u"DE"_qs});
    QVERIFY(connect.waitForReadyRead(10'000));  // "Connecting to DE…"
    QVERIFY(service_->reachesPhase(u"access"_qs));
    ::kill(static_cast<pid_t>(connect.processId()), SIGINT);
    QVERIFY(connect.waitForFinished(10'000));
    QCOMPARE(connect.exitStatus(), QProcess::NormalExit);
    QCOMPARE(connect.exitCode(), 130);
    QVERIFY(connect.readAllStandardError().contains(
        "orvanectl: interrupted; the connect goes on in the service"));
    QVERIFY(lab_.admin(u"POST"_qs, u"/reset-faults"_qs));
    QVERIFY(service_->reachesPhase(u"connected"_qs));
    QCOMPARE(ctl({u"disconnect"_qs}).status, 0);
  }

  // A country the catalog does not have: the service's failure and its code reach stderr,
  // and --json still gives the whole answer.
  void aConnectThatFails() {
    const CtlRun failed = ctl({u"connect"_qs, u"US"_qs, u"--json"_qs});
    QCOMPARE(failed.status, 1);
    const QJsonObject answer = jsonObject(failed.out);
    QCOMPARE(answer[u"ok"_qs], QJsonValue(false));
    QCOMPARE(answer[u"failure"_qs][u"outcome"_qs].toString(), u"C_CONFIG_INVALID"_qs);
    QVERIFY2(failed.err.contains("orvanectl: connect failed: C_CONFIG_INVALID at node"),
             why(failed));
  }

  // Last: the service goes away, and every way of asking says so with status 3.
  void theServiceGone() {
    Watcher watch(service_->socketPath(), {});
    QVERIFY(!watch.linesUntil(" failed ").isEmpty());
    QCOMPARE(service_->stop(), 0);
    QCOMPARE(watch.stop(0), 3);
    QVERIFY2(watch.errors().contains("orvanectl: the service ended the state stream"),
             watch.errors().constData());

    for (const QString& command : {u"status"_qs, u"watch"_qs, u"version"_qs}) {
      const CtlRun gone = ctl({command});
      QCOMPARE(gone.status, 3);
      QVERIFY2(gone.err.contains("orvanectl: cannot reach the Orvane VPN service at " +
                                 service_->socketPath().toUtf8()),
               why(gone));
    }
  }
};

QTEST_GUILESS_MAIN(OrvanectlLabTest)
#include "orvanectl_lab_test.moc"
