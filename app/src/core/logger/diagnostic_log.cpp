/*
 * Keeps the app's diagnostic log, where each line gets a timestamp, a level label and a random
 * per-session id. Lines go to a file writer once start has made one; earlier lines are held in
 * memory, only from the log's creating thread and up to a cap, and written after the session
 * header. Error hooks, installed once, route Qt critical and fatal messages, Qt warnings from
 * other categories and uncaught terminations into the log. They chain to the handlers in place
 * before and report errors through a callback. A mutex guards the writer pointer, early lines and
 * callback, while writing and callbacks happen outside it.
 */
#include "core/logger/diagnostic_log.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <exception>
#include <typeinfo>

#include "core/logger/console_log.h"
#include "core/logger/log_masker.h"

namespace {

QString randomSessionId() {
  // The bound is 16 to the sixth power, so zero padding always gives six hex digits; 0xab12 prints
  // as 00ab12.
  return QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(0x1000000), 6, 16,
                                  QLatin1Char('0'));
}

QString levelLabel(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return QStringLiteral("DEBUG");
    case LogLevel::info:
      return QStringLiteral("INFO");
    case LogLevel::warning:
      return QStringLiteral("WARN");
    case LogLevel::error:
      return QStringLiteral("ERROR");
  }
  return {};
}

QString timestamp(const QDateTime& time) {
  return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString timestampWithOffset(const QDateTime& time) {
  const int offset = time.offsetFromUtc();
  // An offset of 19800 seconds is 330 minutes and prints as +05:30; -18000 prints as -05:00.
  const int minutes = std::abs(offset) / 60;
  return timestamp(time) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
         QStringLiteral("%1:%2")
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // On failure the raw mangled name is kept; freeing a null result does nothing.
  const QString text = QString::fromUtf8(status == 0 && readable ? readable : name);
  std::free(readable);
  return text;
}

// The frames of the calling thread, one a line, as far as the binary's symbols tell.
QString currentStack() {
  void* frames[64];
  // At most 64 frames are captured; deeper ones are cut off.
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  QStringList lines;
  for (int i = 0; symbols && i < count; ++i) lines << QString::fromUtf8(symbols[i]);
  std::free(symbols);
  return lines.join(QLatin1Char('\n'));
}

bool createdOnMainThread() {
  const auto* app = QCoreApplication::instance();
  return app == nullptr || app->thread() == QThread::currentThread();
}

// What the error hooks hand their errors to, and the hooks they run after their own.
DiagnosticLog* hookedLog = nullptr;
QtMessageHandler previousMessageHandler = nullptr;
std::terminate_handler previousTerminateHandler = nullptr;
// A message raised while a hook is already logging goes to the console only.
thread_local bool inHook = false;

const char* messageTypeName(QtMsgType type) {
  return type == QtFatalMsg ? "QtFatalMsg" : "QtCriticalMsg";
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The previous handler runs first so the message still reaches its usual output whatever happens
  // below.
  if (previousMessageHandler) previousMessageHandler(type, context, message);
  const bool ours = context.category && QLatin1String(context.category) ==
                                            QLatin1String(appConsoleCategory().categoryName());
  // Lines from the app's own category are skipped because appLog has already written them to the
  // file.
  if (ours || inHook || hookedLog == nullptr) return;
  inHook = true;
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    // Uses the message's file and line when Qt supplies them, and the current stack otherwise.
    const QString where =
        context.file
            ? QStringLiteral("at %1:%2").arg(QString::fromUtf8(context.file)).arg(context.line)
            : currentStack();
    hookedLog->recordError(QStringLiteral("VeneerError"),
                           QString::fromLatin1(messageTypeName(type)), message, where);
    hookedLog->notifyError(QStringLiteral("veneer"), QString::fromLatin1(messageTypeName(type)));
  } else if (type == QtWarningMsg) {
    const QString category = QString::fromUtf8(context.category ? context.category : "default");
    hookedLog->append(
        LogLevel::warning,
        LogMasker::mask(QStringLiteral("Qt warning (%1): %2").arg(category, message)));
  }
  inHook = false;
}

void onTerminate() {
  if (hookedLog != nullptr && !inHook) {
    inHook = true;
    QString type = QStringLiteral("none");
    QString error = QStringLiteral("terminate called without an active exception");
    // Rethrowing the current exception is how its type and text are learned; with no active
    // exception the defaults above stay.
    if (const auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& exception) {
        type = demangled(typeid(exception).name());
        error = QString::fromUtf8(exception.what());
      } catch (...) {
        const std::type_info* info = abi::__cxa_current_exception_type();
        type = info ? demangled(info->name()) : QStringLiteral("unknown");
        error = QStringLiteral("an exception that is not a std::exception");
      }
    }
    hookedLog->recordError(QStringLiteral("Uncaught"), type, error, std::nullopt, true);
    hookedLog->notifyError(QStringLiteral("uncaught"), type);
    inHook = false;
  }
  if (previousTerminateHandler) previousTerminateHandler();
  // abort follows in case the previous handler returns, so termination always ends the process.
  std::abort();
}

}  // namespace

DiagnosticLog& DiagnosticLog::instance() {
  // A function-local static, created on first use by whichever thread logs first; that thread
  // becomes the one allowed to hold early lines.
  static DiagnosticLog log;
  return log;
}

DiagnosticLog::DiagnosticLog()
    : sessionId_(randomSessionId()),
      onMainThread_(createdOnMainThread()),
      thread_(QThread::currentThread()) {}

DiagnosticLog::~DiagnosticLog() {
  if (hookedLog == this) hookedLog = nullptr;
}

QString DiagnosticLog::format(LogLevel level, const QString& message) const {
  QString indented = message;
  // Continuation lines are indented four spaces, so "a\nb" becomes the header line ending in a,
  // then "    b".
  indented.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
  return QStringLiteral("%1 %2 %3 %4")
      .arg(timestamp(QDateTime::currentDateTime()), levelLabel(level), sessionId_, indented);
}

void DiagnosticLog::start() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // No data location gives an empty directory, which start(directory) reports as unavailable.
  start(data.isEmpty() ? QString() : data + QStringLiteral("/logs"));
}

// Early lines come only from the thread that starts the log, so none can slip in between
// taking them out and handing the writer over.
void DiagnosticLog::start(const QString& directory) {
  QStringList early;
  {
    std::lock_guard lock(mutex_);
    // A second start after a successful one does nothing.
    if (writer_) return;
    early.swap(earlyLines_);
  }
  if (directory.isEmpty() || !QDir().mkpath(directory)) {
    printToConsole(LogLevel::warning,
                   QStringLiteral("Diagnostics: log file unavailable: cannot create ") +
                       LogMasker::mask(directory.isEmpty() ? QStringLiteral("the data directory")
                                                           : directory));
    std::lock_guard lock(mutex_);
    // On failure the taken lines go back ahead of any added meanwhile, keeping their order for a
    // later attempt.
    earlyLines_ = early + earlyLines_;
    return;
  }
  auto writer = std::make_unique<LogFileWriter>(directory);
  writer->add(QStringLiteral("===== Session %1 started %2 =====")
                  .arg(sessionId_, timestampWithOffset(QDateTime::currentDateTime())));
  // The writer gets the header and the held lines before it is published, so no newer line can be
  // written ahead of them.
  for (const QString& line : std::as_const(early)) writer->add(line);
  std::lock_guard lock(mutex_);
  writer_ = std::move(writer);
}

void DiagnosticLog::append(LogLevel level, const QString& maskedMessage, bool urgent) {
  const QString line = format(level, maskedMessage);
  LogFileWriter* writer = nullptr;
  {
    std::lock_guard lock(mutex_);
    writer = writer_.get();
    if (!writer) {
      const bool mainThread = onMainThread_ && QThread::currentThread() == thread_;
      // Lines from other threads, or beyond maxEarlyLines, are dropped while no file is open.
      if (mainThread && earlyLines_.size() < maxEarlyLines) earlyLines_ << line;
      return;
    }
  }
  // Once made, the writer lives as long as the log, and it keeps its own order.
  writer->add(line, urgent || level == LogLevel::error);
}

void DiagnosticLog::recordError(const QString& label, const QString& type, const QString& error,
                                const std::optional<QString>& stackTrace, bool toConsole) {
  // The text reads "label: type: error" with the stack on the next line; when none is given, the
  // stack is taken here. All of it is masked before writing.
  const QString text =
      LogMasker::mask(QStringLiteral("%1: %2: %3\n%4")
                          .arg(label, type, error, stackTrace ? *stackTrace : currentStack()));
  if (toConsole) printToConsole(LogLevel::error, text);
  append(LogLevel::error, text, true);
}

void DiagnosticLog::installErrorHandlers(ErrorCallback callback) {
  {
    std::lock_guard lock(mutex_);
    errorCallback_ = std::move(callback);
  }
  // The hooks are installed only on the first call, so the saved previous handlers stay the ones
  // that were in place before. Later calls only move the target log and replace the callback.
  if (hookedLog == nullptr) {
    previousMessageHandler = qInstallMessageHandler(onQtMessage);
    previousTerminateHandler = std::set_terminate(onTerminate);
  }
  hookedLog = this;
}

void DiagnosticLog::notifyError(const QString& source, const QString& type) {
  ErrorCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = errorCallback_;
  }
  // The callback is copied under the lock and called after the lock is released.
  if (callback) callback(source, type);
}

bool DiagnosticLog::isFileOpen() {
  std::lock_guard lock(mutex_);
  return writer_ != nullptr;
}

void DiagnosticLog::flush() {
  LogFileWriter* writer = nullptr;
  {
    std::lock_guard lock(mutex_);
    writer = writer_.get();
  }
  if (writer) writer->flush();
}

QStringList DiagnosticLog::files() {
  LogFileWriter* writer = nullptr;
  {
    std::lock_guard lock(mutex_);
    writer = writer_.get();
  }
  if (!writer) return {};
  // Flushes first so the listed files hold every line added so far.
  writer->flush();
  return writer->files();
}
