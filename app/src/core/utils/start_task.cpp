/*
 * Logs at error level whatever escaped an unawaited task, naming the task by `what`.
 */
#include "core/utils/start_task.h"

#include "core/logger/app_log.h"

namespace start_task_detail {

void logEscaped(const QString& what, const QString& error) {
  appLog(what + QStringLiteral(" ended with an unexpected error"), LogLevel::error, error);
}

}  // namespace start_task_detail
