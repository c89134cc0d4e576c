#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "core/result/result.h"

enum class ShareLogsOutcome { savedToDownloads };

// The outcome as analytics names it.
inline QString shareLogsOutcomeName(ShareLogsOutcome outcome) {
  switch (outcome) {
    case ShareLogsOutcome::savedToDownloads:
      return QStringLiteral("savedToDownloads");
  }
  return QString();
}

// What an export did.
struct SharedLogs {
  ShareLogsOutcome outcome = ShareLogsOutcome::savedToDownloads;
  QString folder;     // made for this export
  QStringList files;  // the names saved in it
  // False when the tunnel service's log could not be had: only the app's logs were saved,
  // perhaps with a note of why.
  bool serviceLogIncluded = false;
  bool folderOpened = false;  // the desktop showed it
};

// Hands the logs to the user for support.
class DiagnosticsRepository {
 public:
  virtual ~DiagnosticsRepository() = default;

  // Saves the app's logs and the tunnel service's log into a new folder in the user's
  // Downloads folder and shows it.
  virtual QCoro::Task<Result<SharedLogs>> shareLogs() = 0;
};
