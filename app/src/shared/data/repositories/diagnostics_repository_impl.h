#pragma once

#include <QDateTime>
#include <functional>

#include "core/logger/diagnostic_log.h"
#include "shared/domain/diagnostics_repository.h"
#include "shared/domain/external_links.h"
#include "shared/domain/vpn_repository.h"

// Exports the app's log files and the tunnel service's log into a folder of their own in the
// user's Downloads folder, named by this run's session and the minute of the export, then
// shows the folder in the file manager.
class DiagnosticsRepositoryImpl final : public DiagnosticsRepository {
 public:
  using Now = std::function<QDateTime()>;

  DiagnosticsRepositoryImpl(ExternalLinks& links, VpnRepository& vpn, DiagnosticLog& log,
                            Now now = &QDateTime::currentDateTime);

  QCoro::Task<Result<SharedLogs>> shareLogs() override;

  // The folder's name for an export at `time`, before any suffix that keeps it apart.
  static QString folderName(const QString& sessionId, const QDateTime& time);

 private:
  QCoro::Task<Result<SharedLogs>> exportLogs();

  ExternalLinks& links_;
  VpnRepository& vpn_;
  DiagnosticLog& log_;
  Now now_;
};
