#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <mutex>
#include <optional>

// Appends lines to "app.log" in one directory, a batch at a time, and rotates it into
// "app.1.log" and "app.2.log" (the oldest) when it would grow past 2 MiB. Lines wait in a
// buffer until 800 ms have passed, 32 KiB have gathered or an urgent line comes. Writing never
// throws: a batch that cannot be written is dropped and the file measured again next time.
//
// Lines may be added from any thread; the delayed flush runs on the thread that made the
// writer.
class LogFileWriter {
 public:
  static constexpr qint64 maxFileSize = 2'097'152;
  static constexpr int fileCount = 3;
  static constexpr int flushDelayMs = 800;
  static constexpr qsizetype flushThreshold = 32'768;

  explicit LogFileWriter(QString directory);
  ~LogFileWriter();

  void add(const QString& line, bool urgent = false);
  // Writes out everything buffered; done when it returns.
  void flush();
  // The log files that exist, oldest first.
  QStringList files() const;

  // "app.log" for 0, "app.<n>.log" for older ones.
  QString pathOf(int index) const;

 private:
  void write(const QByteArray& text);  // with mutex_ held
  bool rotate();                       // with mutex_ held

  const QString directory_;
  QObject timerContext_;  // the thread whose event loop runs the delayed flush
  QTimer timer_;          // touched only on timerContext_'s thread

  std::mutex mutex_;  // guards buffer_ and currentSize_, and keeps writes one at a time
  QString buffer_;
  std::optional<qint64> currentSize_;  // unknown until measured
};
