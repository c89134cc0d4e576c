#pragma once

#include <QLoggingCategory>
#include <QString>

#include "core/logger/log_level.h"

// The category of the app's own console lines; the log's Qt message hook passes these through
// untouched, since they are already in the log.
const QLoggingCategory& appConsoleCategory();

// Prints "GGG -> <text>" through Qt's message handling at `level`, so it can be redirected or
// captured like any other Qt message. `text` must already be masked.
void printToConsole(LogLevel level, const QString& text);
