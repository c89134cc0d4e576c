#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>
#include <memory>

// Ends a process the test started: politely first, then for sure.
inline void stopProcess(std::unique_ptr<QProcess>& process) {
  if (!process) return;
  process->terminate();
  if (!process->waitForFinished(5000)) {
    process->kill();
    process->waitForFinished(5000);
  }
  process.reset();
}

// A session bus of the test's own, listening in `folder`, that starts nothing on demand: no
// desktop service appears on it unless the test starts one. Stopped with the object.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(QString folder) : folder_(std::move(folder)) {}
  ~PrivateSessionBus() { stopProcess(daemon_); }

  // The address of a bus in `folder`, whether it runs or not.
  static QString addressIn(const QString& folder) {
    return QStringLiteral("unix:path=") + folder + QStringLiteral("/bus");
  }
  QString address() const { return addressIn(folder_); }

  // Call with QVERIFY's conventions: a failure ends the calling test function.
  void start(const QProcessEnvironment& environment) {
    QFile config(folder_ + QStringLiteral("/bus.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                     "<auth>EXTERNAL</auth><policy context=\"default\"><allow "
                     "send_destination=\"*\"/><allow receive_sender=\"*\"/><allow "
                     "own=\"*\"/></policy></busconfig>\n")
                     .arg(socketPath())
                     .toUtf8());
    config.close();
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessEnvironment(environment);
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config.fileName(),
                    QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(daemon_->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath()), 10000);
  }

 private:
  QString socketPath() const { return folder_ + QStringLiteral("/bus"); }

  QString folder_;
  std::unique_ptr<QProcess> daemon_;
};
