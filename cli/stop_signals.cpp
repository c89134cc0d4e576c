/*
 * Delivers SIGINT and SIGTERM through a signalfd watched by a QSocketNotifier, so each one arrives
 * as the received signal on the event loop. It works only while blockStopSignals keeps both
 * signals blocked, which leaves them pending for the descriptor.
 */
#include "stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals() {
  const sigset_t set = stopSignals();
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) {
    // Without the descriptor the signals must not stay blocked, or nothing could stop us.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::readSignal);
}

StopSignals::~StopSignals() {
  // The notifier goes first so it never watches a closed descriptor.
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void StopSignals::readSignal() {
  signalfd_siginfo info{};
  // The descriptor is non-blocking, so one activation drains every pending signal and stops when
  // read returns less than a whole record.
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    emit received(static_cast<int>(info.ssi_signo));
  }
}
