#pragma once

#include <QObject>

// Opens once; a coroutine waits for it with qCoro(latch, &Latch::released).
class Latch : public QObject {
  Q_OBJECT

 public:
  bool isReleased() const { return released_; }

  // Only the first call counts.
  void release();

 signals:
  void released();

 private:
  bool released_ = false;
};
