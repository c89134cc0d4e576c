#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/logger/log_file_writer.h"
#include "core/logger/log_level.h"

// The app's log on disk: every entry, already masked, as one line with the time, the level and
// this run's session id, in the rotating files of a LogFileWriter. Lines that come before the
// file is open are kept (on the main thread, up to 2000) and written once it opens.
class DiagnosticLog {
 public:
  static constexpr qsizetype maxEarlyLines = 2000;

  // Told of every uncaught error: the source ("veneer" or "uncaught") and the name of the
  // error's type, never its text, which may hold what the person typed.
  using ErrorCallback = std::function<void(const QString& source, const QString& type)>;

  // The one log of the process, made on first use.
  static DiagnosticLog& instance();

  // Made on the thread that counts as the main one. Tests make their own.
  DiagnosticLog();
  ~DiagnosticLog();

  // Opens the log in "logs" of the app's data directory; safe to call more than once.
  void start();
  // Opens the log in `directory`.
  void start(const QString& directory);

  void append(LogLevel level, const QString& maskedMessage, bool urgent = false);
  // Appends an error entry ("<label>: <type>: <error>" and the stack) and writes it at once.
  void recordError(const QString& label, const QString& type, const QString& error,
                   const std::optional<QString>& stackTrace = std::nullopt, bool toConsole = false);

  // Routes what would otherwise go unseen into the log and to `callback`: critical and fatal
  // messages of Qt and QML ("veneer"), and an exception that reaches std::terminate
  // ("uncaught"). The previous handlers still run afterwards.
  void installErrorHandlers(ErrorCallback callback);

  void flush();
  // Flushes, then lists the existing log files, oldest first; none before the log has opened.
  QStringList files();

  QString sessionId() const { return sessionId_; }
  // Whether entries go to the log file (else they wait in memory).
  bool isFileOpen();

  // Hands an uncaught error to the callback given to installErrorHandlers.
  void notifyError(const QString& source, const QString& type);

 private:
  QString format(LogLevel level, const QString& message) const;

  const QString sessionId_;
  const bool onMainThread_;
  QThread* const thread_;  // the thread it was made on

  // Guards the three below. Never held while the writer works: the writer, once set, is never
  // replaced, so it is used after the lock is let go.
  std::mutex mutex_;
  QStringList earlyLines_;
  std::unique_ptr<LogFileWriter> writer_;
  ErrorCallback errorCallback_;
};
