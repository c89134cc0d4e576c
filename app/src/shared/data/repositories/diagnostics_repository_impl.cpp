/*
 * Gathers this run's log files and the tunnel service's log, copies them into a newly made folder
 * under Downloads, and asks the links service to show that folder. shareLogs is the entry point:
 * it runs exportLogs and turns any thrown std::exception into a logged PlatformFailure, while
 * exportLogs returns its own failures as values. Naming comes from folderName, and the
 * fresh-folder and copy rules come from ExportFolder.
 */
#include "shared/data/repositories/diagnostics_repository_impl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <exception>

#include "core/logger/app_log.h"
#include "shared/data/repositories/export_folder.h"
#include "vpn_client/service_vpn_platform.h"

DiagnosticsRepositoryImpl::DiagnosticsRepositoryImpl(ExternalLinks& links, VpnRepository& vpn,
                                                     DiagnosticLog& log, Now now)
    : links_(links), vpn_(vpn), log_(log), now_(std::move(now)) {}

// Minute precision: two exports in the same minute get the same name, and ExportFolder::create
// then moves on to the -2 suffix.
QString DiagnosticsRepositoryImpl::folderName(const QString& sessionId, const QDateTime& time) {
  return QStringLiteral("orvane-vpn-logs-%1-%2")
      .arg(sessionId, time.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

QCoro::Task<Result<SharedLogs>> DiagnosticsRepositoryImpl::shareLogs() {
  try {
    co_return co_await exportLogs();
  } catch (const std::exception& error) {
    appLog(QStringLiteral("Diagnostics: share logs failed"), LogLevel::warning,
           QString::fromUtf8(error.what()));
    co_return Err(PlatformFailure{QString::fromUtf8(error.what()), {}});
  }
}

QCoro::Task<Result<SharedLogs>> DiagnosticsRepositoryImpl::exportLogs() {
  // Times only the gathering and sizing of files, logged before the Downloads folder is touched.
  QElapsedTimer stopwatch;
  stopwatch.start();
  appLog(QStringLiteral("Diagnostics: share logs, session ") + log_.sessionId());

  QStringList files = log_.files();
  bool serviceLogIncluded = false;
  // The service log is attached only when a path is given and names a regular file; it counts as
  // included unless ServiceVpnPlatform::holdsOnlyALogNote reports it.
  const std::optional<QString> serviceLog = co_await vpn_.holderLogPath();
  if (serviceLog && QFileInfo(*serviceLog).isFile()) {
    files << *serviceLog;
    serviceLogIncluded = !ServiceVpnPlatform::holdsOnlyALogNote(*serviceLog);
  }
  appLog(serviceLog ? QStringLiteral("Diagnostics: holder log attached")
                    : QStringLiteral("Diagnostics: holder log unavailable"));
  if (files.isEmpty()) {
    appLog(QStringLiteral("Diagnostics: share logs -> no log file"));
    co_return Err(NotFoundFailure{QStringLiteral("No log file")});
  }

  // The byte total is only logged; nothing limits the export by size.
  qint64 bytes = 0;
  for (const QString& file : std::as_const(files)) bytes += QFileInfo(file).size();
  appLog(QStringLiteral("Diagnostics: share logs, %1 files, %2 B, prepared in %3 ms")
             .arg(files.size())
             .arg(bytes)
             .arg(stopwatch.elapsed()));

  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty() || !QDir().mkpath(downloads)) {
    appLog(QStringLiteral("Diagnostics: share logs -> no Downloads folder"));
    co_return Err(NotFoundFailure{QStringLiteral("No Downloads folder")});
  }
  auto folder = ExportFolder::create(downloads, folderName(log_.sessionId(), now_()));
  if (!folder) co_return Err(PlatformFailure{folder.error(), {}});
  SharedLogs shared;
  shared.folder = folder->path();
  shared.serviceLogIncluded = serviceLogIncluded;
  // Copying stops at the first file that fails and returns that error; the list holds base names,
  // as the files sit in the folder.
  for (const QString& file : std::as_const(files)) {
    if (auto copied = folder->copyIn(file); !copied) {
      appLog(QStringLiteral("Diagnostics: share logs failed"), LogLevel::warning, copied.error());
      co_return Err(PlatformFailure{copied.error(), {}});
    }
    shared.files << QFileInfo(file).fileName();
  }

  // Failing to show the folder does not fail the export; the result only reports it.
  shared.folderOpened = links_.open(QUrl::fromLocalFile(shared.folder));
  appLog(QStringLiteral("Diagnostics: share logs -> saved to Downloads, folder opened=%1")
             .arg(shared.folderOpened ? QStringLiteral("true") : QStringLiteral("false")));
  co_return shared;
}
