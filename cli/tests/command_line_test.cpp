// orvanectl's command line as a user meets it: every usage error ends with status 2 and a
// reason before anything reaches the service, every command has its help, and a service that
// is not there ends with status 3.
#include <QTemporaryDir>
#include <QTest>

#include "orvanectl_run.h"

// Each test runs orvanectl as a separate process through runCtl and checks its exit status, stdout
// and stderr.
class CommandLineTest : public QObject {
  Q_OBJECT

 private:
  // Holds the directory for the socket path; absent.sock is never created in it.
  QTemporaryDir dir_;

  // A socket path where nothing listens, so a command that slipped past the checks would
  // show as status 3 instead of 2.
  QStringList nowhere() const {
    return {QStringLiteral("--socket"), dir_.filePath(QStringLiteral("absent.sock"))};
  }

 private slots:
  void usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    // Adds one row: its name, the arguments placed after the --socket option, and a piece of the
    // expected stderr.
    const auto row = [](const char* name, QStringList arguments, const char* reason) {
      QTest::newRow(name) << arguments << QString::fromUtf8(reason);
    };
    row("nothing", {}, "no command given");
    row("unknown command", {"statuss"}, "unknown command 'statuss'");
    row("unknown option", {"--verbose", "status"}, "unknown option '--verbose'");
    row("option of another command", {"status", "--refresh"}, "status has no option '--refresh'");
    row("stray operand", {"status", "now"}, "status does not take 'now'");
    row("two countries", {"connect", "DE", "NL"}, "connect does not take 'NL'");
    row("country too long", {"connect", "DEU"}, "COUNTRY 'DEU' is not a two-letter country code");
    // Some reasons are only the tail of the message, since the check is a substring match.
    row("country with a digit", {"connect", "D1"}, "is not a two-letter country code");
    row("entry not a country", {"connect", "CH", "--entry", "zurich"},
        "--entry 'zurich' is not a two-letter country code");
    row("entry without exit", {"connect", "--entry", "CH"}, "--entry needs the exit COUNTRY");
    row("entry without value", {"connect", "CH", "--entry"}, "--entry needs COUNTRY");
    row("flag with a value", {"servers", "--refresh=yes"}, "--refresh takes no value");
    row("killswitch bare", {"killswitch"}, "killswitch needs on|off|status");
    row("killswitch word", {"killswitch", "enable"}, "killswitch takes on, off or status");
    // Both ends of the --bytes range are probed: 0 just under it and 2097153 just over it, the
    // latter in the --bytes=N form.
    row("bytes zero", {"logs", "--bytes", "0"}, "--bytes '0' is not a number from 1 to 2097152");
    row("bytes too many", {"logs", "--bytes=2097153"}, "is not a number from 1 to 2097152");
    row("bytes not a number", {"logs", "--bytes", "lots"}, "--bytes 'lots' is not a number");
    // An empty value after "=" and a value missing at the end of the line are separate errors with
    // separate reasons.
    row("socket empty", {"--socket=", "status"}, "--socket needs a path");
    row("socket missing", {"status", "--socket"}, "--socket needs PATH");
  }

  void usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const CtlRun run = runCtl(nowhere() + arguments);
    QCOMPARE(run.status, 2);
    // A usage error prints nothing on stdout, and stderr must carry the help hint as well as the
    // reason.
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    QVERIFY(run.err.contains("Try 'orvanectl --help'."));
  }

  // Each row pairs a way of asking for help with a piece of the synopsis that must appear.
  void everyCommandHasItsHelp_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("synopsis");
    QTest::newRow("program") << QStringList{"--help"}
                             << "orvanectl [--json] [--socket PATH] COMMAND";
    // The trailing newline checks that nothing follows the command name on its synopsis line.
    QTest::newRow("status") << QStringList{"status", "--help"} << "status\n";
    QTest::newRow("connect") << QStringList{"connect", "-h"}
                             << "connect [COUNTRY] [--entry COUNTRY] [--all-networks]";
    // --help placed before the command name still shows that command's help.
    QTest::newRow("disconnect") << QStringList{"--help", "disconnect"} << "disconnect\n";
    QTest::newRow("servers") << QStringList{"servers", "--help"} << "servers [--refresh]";
    QTest::newRow("killswitch") << QStringList{"killswitch", "--help"}
                                << "killswitch on|off|status";
    QTest::newRow("watch") << QStringList{"watch", "--help"} << "watch\n";
    QTest::newRow("logs") << QStringList{"logs", "--help"} << "logs [--bytes N]";
    QTest::newRow("version") << QStringList{"version", "--help"} << "version\n";
    // Help wins over what else is wrong, so a user can always ask.
    QTest::newRow("despite a bad operand")
        << QStringList{"connect", "nowhere", "--help"} << "connect [COUNTRY]";
  }

  void everyCommandHasItsHelp() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, synopsis);
    const CtlRun run = runCtl(nowhere() + arguments);
    // Help counts as success: status 0 and an empty stderr.
    QCOMPARE(run.status, 0);
    QVERIFY(run.err.isEmpty());
    QVERIFY2(run.out.startsWith("Usage: "), run.out.constData());
    QVERIFY2(run.out.contains(synopsis.toUtf8()), run.out.constData());
  }

  void noServiceIsStatusThree_data() {
    QTest::addColumn<QStringList>("arguments");
    // Every command that talks to the service; connect and killswitch get valid operands so they
    // pass the checks and reach the socket.
    for (const char* command : {"status", "disconnect", "servers", "watch", "logs", "version"}) {
      QTest::newRow(command) << QStringList{QString::fromLatin1(command)};
    }
    QTest::newRow("connect") << QStringList{"connect", "DE"};
    QTest::newRow("killswitch") << QStringList{"killswitch", "on"};
  }

  void noServiceIsStatusThree() {
    QFETCH(QStringList, arguments);
    const CtlRun run = runCtl(nowhere() + arguments);
    // Status 3, with stderr naming the socket path that could not be reached and asking whether
    // orvanesvc is running.
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("orvanectl: cannot reach the Orvane VPN service at " +
                              dir_.filePath(QStringLiteral("absent.sock")).toUtf8()),
             run.err.constData());
    QVERIFY2(run.err.contains("is orvanesvc running?"), run.err.constData());
  }
};

// Runs the tests with a core application only, without a GUI.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
