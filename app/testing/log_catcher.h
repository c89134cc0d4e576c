/*
 * Captures app log messages for a test by installing a static Qt message handler. The handler
 * appends lines of the orvane.app category to the live catcher, then passes every message on to
 * whatever handler was installed before it. Only one catcher is reached at a time, the most
 * recently constructed.
 */
#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

// Keeps every line the app logs (category "orvane.app") while it lives, and passes them on.
class LogCatcher {
 public:
  LogCatcher() {
    active() = this;
    previous_ = qInstallMessageHandler(&LogCatcher::handle);
  }
  ~LogCatcher() {
    qInstallMessageHandler(previous_);
    active() = nullptr;
  }
  LogCatcher(const LogCatcher&) = delete;
  LogCatcher& operator=(const LogCatcher&) = delete;

  QStringList lines() const {
    QMutexLocker lock(&mutex_);
    return lines_;
  }
  // How many lines contain `text`.
  qsizetype count(const QString& text) const { return lines().filter(text).size(); }

 private:
  static LogCatcher*& active() {
    static LogCatcher* catcher = nullptr;
    return catcher;
  }
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogCatcher* catcher = active();
    if (!catcher) return;
    if (context.category && QLatin1String(context.category) == QLatin1String("orvane.app")) {
      // The mutex guards lines_ because messages can be logged from any thread while the test
      // reads lines().
      QMutexLocker lock(&catcher->mutex_);
      catcher->lines_.append(message);
    }
    if (catcher->previous_) catcher->previous_(type, context, message);
  }

  mutable QMutex mutex_;
  QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};
