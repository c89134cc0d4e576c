#include "core/logger/log_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

LogFileWriter::LogFileWriter(QString directory) : directory_(std::move(directory)) {
  timer_.setSingleShot(true);
  timer_.setInterval(flushDelayMs);
  QObject::connect(&timer_, &QTimer::timeout, &timerContext_, [this] { flush(); });
}

LogFileWriter::~LogFileWriter() { flush(); }

QString LogFileWriter::pathOf(int index) const {
  return directory_ +
         (index == 0 ? QStringLiteral("/app.log") : QStringLiteral("/app.%1.log").arg(index));
}

void LogFileWriter::add(const QString& line, bool urgent) {
  bool flushNow = urgent;
  {
    std::lock_guard lock(mutex_);
    buffer_ += line;
    buffer_ += QLatin1Char('\n');
    flushNow = flushNow || buffer_.size() >= flushThreshold;
  }
  if (flushNow) {
    flush();
  } else if (QThread::currentThread() == timerContext_.thread()) {
    if (!timer_.isActive()) timer_.start();
  } else {
    QMetaObject::invokeMethod(&timerContext_, [this] {
      if (!timer_.isActive()) timer_.start();
    });
  }
}

void LogFileWriter::flush() {
  if (QThread::currentThread() == timerContext_.thread()) timer_.stop();
  std::lock_guard lock(mutex_);
  if (buffer_.isEmpty()) return;
  const QByteArray text = buffer_.toUtf8();
  buffer_.clear();
  write(text);
}

void LogFileWriter::write(const QByteArray& text) {
  if (!QDir().mkpath(directory_)) {
    currentSize_.reset();
    return;
  }
  if (!currentSize_) currentSize_ = QFileInfo(pathOf(0)).exists() ? QFileInfo(pathOf(0)).size() : 0;
  if (*currentSize_ > 0 && *currentSize_ + text.size() > maxFileSize) {
    if (!rotate()) {
      currentSize_.reset();
      return;
    }
    currentSize_ = 0;
  }
  QFile file(pathOf(0));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(text) != text.size()) {
    currentSize_.reset();
    return;
  }
  *currentSize_ += text.size();
}

bool LogFileWriter::rotate() {
  if (QFile::exists(pathOf(fileCount - 1)) && !QFile::remove(pathOf(fileCount - 1))) return false;
  for (int index = fileCount - 2; index >= 0; --index) {
    if (QFile::exists(pathOf(index)) && !QFile::rename(pathOf(index), pathOf(index + 1))) {
      return false;
    }
  }
  return true;
}

QStringList LogFileWriter::files() const {
  QStringList existing;
  for (int index = fileCount - 1; index >= 0; --index) {
    if (QFile::exists(pathOf(index))) existing << pathOf(index);
  }
  return existing;
}
