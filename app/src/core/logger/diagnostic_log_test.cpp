#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

#include "core/logger/app_log.h"
#include "core/logger/diagnostic_log.h"
#include "core/logger/log_file_writer.h"

namespace {

const QRegularExpression sessionLine(QStringLiteral(
    R"(^===== Session [0-9a-f]{6} started \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d =====$)"));

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList linesOf(const QString& path) {
  return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(content), content.size());
}

// Run as a child: opens the log in `directory`, hooks it and lets an exception escape.
[[noreturn]] void throwUncaught(const QString& directory) {
  DiagnosticLog::instance().start(directory);
  DiagnosticLog::instance().installErrorHandlers({});
  throw std::runtime_error("worker lost its socket for jane@example.com");
}

}  // namespace

class DiagnosticLogTest : public QObject {
  Q_OBJECT

 private slots:
  // The process's one log opens once, here, for the tests that go through it.
  void initTestCase() {
    QVERIFY(instanceDir_.isValid());
    DiagnosticLog::instance().start(instanceDir_.path());
  }

  // The file rotates only when the new text would push a non-empty app.log past 2 MiB; the
  // oldest file goes and three are kept.
  void rotatesAtTheSizeLimit_data() {
    QTest::addColumn<qint64>("existingSize");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("rotated");
    QTest::newRow("past the limit") << qint64{2'097'000} << 200 << true;
    QTest::newRow("exactly at the limit") << qint64{2'096'952} << 199 << false;
    QTest::newRow("an empty file never rotates") << qint64{0} << 3'000'000 << false;
  }
  void rotatesAtTheSizeLimit() {
    QFETCH(qint64, existingSize);
    QFETCH(int, lineLength);
    QFETCH(bool, rotated);
    QTemporaryDir dir;
    LogFileWriter writer(dir.path());
    writeFile(writer.pathOf(0), QByteArray(existingSize, 'a'));
    writeFile(writer.pathOf(1), "older");
    writeFile(writer.pathOf(2), "oldest");

    const QString line(lineLength, QLatin1Char('x'));
    writer.add(line, true);

    if (rotated) {
      QCOMPARE(readAll(writer.pathOf(0)), line.toUtf8() + '\n');
      QCOMPARE(QFileInfo(writer.pathOf(1)).size(), existingSize);
      QCOMPARE(readAll(writer.pathOf(2)), QByteArray("older"));
    } else {
      QCOMPARE(QFileInfo(writer.pathOf(0)).size(), existingSize + lineLength + 1);
      QCOMPARE(readAll(writer.pathOf(2)), QByteArray("oldest"));
    }
    QCOMPARE(writer.files().size(), LogFileWriter::fileCount);
  }

  void listsFilesOldestFirst() {
    QTemporaryDir dir;
    LogFileWriter writer(dir.path());
    writeFile(writer.pathOf(0), "now\n");
    writeFile(writer.pathOf(2), "then\n");
    QCOMPARE(writer.files(), (QStringList{writer.pathOf(2), writer.pathOf(0)}));
  }

  // Lines wait for the delayed flush unless urgent; a full buffer goes at once.
  void batchesUntilTheDelayOrTheThreshold() {
    QTemporaryDir dir;
    LogFileWriter writer(dir.path());
    writer.add(QStringLiteral("first"));
    QVERIFY(!QFile::exists(writer.pathOf(0)));
    QTRY_COMPARE(readAll(writer.pathOf(0)), QByteArray("first\n"));

    writer.add(QString(LogFileWriter::flushThreshold, QLatin1Char('b')));
    QCOMPARE(QFileInfo(writer.pathOf(0)).size(), 6 + LogFileWriter::flushThreshold + 1);
  }

  // Before the file opens, lines are kept up to the cap; the file then starts with the session
  // line and holds the first 2000 in order.
  void writesEarlyLinesOnceTheFileOpens() {
    QTemporaryDir dir;
    DiagnosticLog log;
    for (int i = 1; i <= DiagnosticLog::maxEarlyLines + 1; ++i) {
      log.append(LogLevel::info, QStringLiteral("early %1").arg(i));
    }
    QCOMPARE(log.files(), QStringList());
    log.start(dir.path());
    log.start(dir.path());
    log.append(LogLevel::info, QStringLiteral("after start"));
    const QStringList files = log.files();
    QCOMPARE(files.size(), 1);

    const QStringList lines = linesOf(files.first());
    QCOMPARE(lines.size(), 1 + DiagnosticLog::maxEarlyLines + 1);
    QVERIFY2(sessionLine.match(lines.first()).hasMatch(), qPrintable(lines.first()));
    QVERIFY(lines.first().contains(log.sessionId()));
    QVERIFY(lines[1].endsWith(QStringLiteral(" early 1")));
    QVERIFY(lines[DiagnosticLog::maxEarlyLines].endsWith(QStringLiteral(" early 2000")));
    QVERIFY(lines.last().endsWith(QStringLiteral(" after start")));
  }

  // appLog masks the entry, picks warning for an entry with an error, and indents its
  // continuation lines under the entry.
  void appLogWritesMaskedEntries() {
    DiagnosticLog& log = DiagnosticLog::instance();
    appLog(QStringLiteral("sign-in for jane@example.com"), std::nullopt,
           QStringLiteral("password=hunter2, code 17"));
    appLog(QStringLiteral("plain"), LogLevel::debug);
    const QStringList lines = linesOf(log.files().last());
    const QString prefix = QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} %1 )") +
                           log.sessionId() + QLatin1Char(' ');
    QVERIFY2(QRegularExpression(prefix.arg(QStringLiteral("WARN")) +
                                QStringLiteral("sign-in for <email>$"))
                 .match(lines.at(lines.size() - 3))
                 .hasMatch(),
             qPrintable(lines.at(lines.size() - 3)));
    QCOMPARE(lines.at(lines.size() - 2),
             QStringLiteral("      error: password=<redacted>, code 17"));
    QVERIFY(QRegularExpression(prefix.arg(QStringLiteral("DEBUG")) + QStringLiteral("plain$"))
                .match(lines.last())
                .hasMatch());
  }

  // A critical message of Qt's reaches the log as an error entry, masked and written at once,
  // and the callback hears of its kind, not its text.
  void recordsCriticalQtMessages() {
    DiagnosticLog& log = DiagnosticLog::instance();
    QStringList heard;
    log.installErrorHandlers([&](const QString& source, const QString& type) {
      heard << source + QLatin1Char('|') + type;
    });
    qCritical("binding loop while signing in jane@example.com");
    qWarning("a plain Qt warning");
    log.installErrorHandlers({});

    const QString text = QString::fromUtf8(readAll(log.files().last()));
    QVERIFY2(text.contains(
                 QStringLiteral(" ERROR ") + log.sessionId() +
                 QStringLiteral(
                     " VeneerError: QtCriticalMsg: binding loop while signing in <email>\n    ")),
             qPrintable(text));
    QCOMPARE(heard, QStringList{QStringLiteral("veneer|QtCriticalMsg")});
    log.flush();
    QVERIFY(QString::fromUtf8(readAll(log.files().last()))
                .contains(QStringLiteral("Qt warning (default): a plain Qt warning")));
  }

  // An exception that nothing catches is logged before the process ends, as it would end
  // without the hook.
  void recordsAnUncaughtException() {
    QTemporaryDir dir;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--throw-uncaught"), dir.path()});
    QVERIFY(child.waitForFinished(30'000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString text = QString::fromUtf8(readAll(dir.path() + QStringLiteral("/app.log")));
    QVERIFY2(text.contains(QStringLiteral(
                 "Uncaught: std::runtime_error: worker lost its socket for <email>\n    ")),
             qPrintable(text));
    QVERIFY(QString::fromUtf8(child.readAllStandardError())
                .contains(QStringLiteral("GGG -> Uncaught: std::runtime_error")));
  }

 private:
  QTemporaryDir instanceDir_;
};

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  if (argc == 3 && QByteArray(argv[1]) == "--throw-uncaught") {
    throwUncaught(QString::fromLocal8Bit(argv[2]));
  }
  DiagnosticLogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "diagnostic_log_test.moc"
