/*
 * Writes the app's own lines through one logging category, using the Qt macro that matches the
 * level, so severity and category filtering follow Qt's rules.
 */
#include "core/logger/console_log.h"

Q_LOGGING_CATEGORY(appCategory, "orvane.app")

const QLoggingCategory& appConsoleCategory() { return appCategory(); }

void printToConsole(LogLevel level, const QString& text) {
  const QString line = QStringLiteral("GGG -> ") + text;
  switch (level) {
    case LogLevel::debug:
      // noquote keeps the text from being printed inside quotes with escapes.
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
