#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// One run of the orvanectl under test (ORVANECTL_PATH): its exit status and what it wrote.
struct CtlRun {
  int status = -1;  // -1 when it did not end normally in time
  QByteArray out;
  QByteArray err;
};

// `prefix` goes before the program (for example setpriv and its switches, to run it as
// another user).
inline CtlRun runCtl(const QStringList& arguments, const QStringList& prefix = {},
                     int limitMs = 120'000) {
  QProcess process;
  const QString program = QStringLiteral(ORVANECTL_PATH);
  if (prefix.isEmpty()) {
    process.start(program, arguments);
  } else {
    process.start(prefix.first(), prefix.mid(1) + QStringList{program} + arguments);
  }
  CtlRun run;
  if (!process.waitForFinished(limitMs)) {
    process.kill();
    process.waitForFinished();
  } else if (process.exitStatus() == QProcess::NormalExit) {
    run.status = process.exitCode();
  }
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}
