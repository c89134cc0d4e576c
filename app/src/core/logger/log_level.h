#pragma once

enum class LogLevel { debug, info, warning, error };
