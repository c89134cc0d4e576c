#pragma once

#include <QString>
#include <optional>

#include "core/logger/log_level.h"

// The app's one logging call: the message, masked, goes to the console and to the app's
// log file. Without a level a message is info, or warning when an error is attached.
void appLog(const QString& message, std::optional<LogLevel> level = std::nullopt,
            const std::optional<QString>& error = std::nullopt,
            const std::optional<QString>& stackTrace = std::nullopt);
