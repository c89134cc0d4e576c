#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// SIGINT and SIGTERM as events of the event loop, so a command that is stopped still ends
// the way it chooses (watch ends with status 0).

// Blocks both signals for the whole process; call it before any thread starts, so every
// thread inherits the mask and the signals wait for the descriptor below.
void blockStopSignals();

class StopSignals : public QObject {
  Q_OBJECT

 public:
  StopSignals();
  ~StopSignals() override;

 signals:
  void received(int signal);

 private:
  void readSignal();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};
