/*
 * Builds one text from a message, an optional error and an optional stack, masks it once, and
 * writes that same masked text to the console and to the diagnostic log.
 */
#include "core/logger/app_log.h"

#include "core/logger/console_log.h"
#include "core/logger/diagnostic_log.h"
#include "core/logger/log_masker.h"

namespace {

QString entryText(const QString& message, const std::optional<QString>& error,
                  const std::optional<QString>& stackTrace) {
  QString text = message;
  // With message "x" and error "boom" the text is "x\n  error: boom"; the stack, when given, comes
  // last.
  if (error) text += QStringLiteral("\n  error: ") + *error;
  if (stackTrace) text += QStringLiteral("\n  ") + *stackTrace;
  return text;
}

}  // namespace

void appLog(const QString& message, std::optional<LogLevel> level,
            const std::optional<QString>& error, const std::optional<QString>& stackTrace) {
  const QString masked = LogMasker::mask(entryText(message, error, stackTrace));
  // An attached error alone raises the default level to warning; an explicit level always wins.
  const LogLevel chosen = level.value_or(error ? LogLevel::warning : LogLevel::info);
  printToConsole(chosen, masked);
  DiagnosticLog::instance().append(chosen, masked);
}
