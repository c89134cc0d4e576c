#pragma once

#include <QString>
#include <optional>

enum class LogLevel { debug, info, warning, error };

// The app's one logging call. Without a level a message is info, or warning when an
// error is attached.
void appLog(const QString& message, std::optional<LogLevel> level = std::nullopt,
            const std::optional<QString>& error = std::nullopt,
            const std::optional<QString>& stackTrace = std::nullopt);
