#include "core/logger/app_log.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(appCategory, "orvane.app")

QString entryText(const QString& message, const std::optional<QString>& error,
                  const std::optional<QString>& stackTrace) {
  QString text = message;
  if (error) text += QStringLiteral("\n  error: ") + *error;
  if (stackTrace) text += QStringLiteral("\n  ") + *stackTrace;
  return text;
}

}  // namespace

// For now the console is the only sink; it goes through Qt's message handler so the
// output can be redirected or captured like any other Qt message.
void appLog(const QString& message, std::optional<LogLevel> level,
            const std::optional<QString>& error, const std::optional<QString>& stackTrace) {
  const QString line = QStringLiteral("GGG -> ") + entryText(message, error, stackTrace);
  switch (level.value_or(error ? LogLevel::warning : LogLevel::info)) {
    case LogLevel::debug:
      qCDebug(appCategory).noquote() << line;
      break;
    case LogLevel::info:
      qCInfo(appCategory).noquote() << line;
      break;
    case LogLevel::warning:
      qCWarning(appCategory).noquote() << line;
      break;
    case LogLevel::error:
      qCCritical(appCategory).noquote() << line;
      break;
  }
}
