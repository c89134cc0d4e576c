#pragma once

#include <QCoroSignal>
#include <QObject>

#include "shared/domain/diagnostics_repository.h"

// The log export as a script: it counts exports, fails when told to, and while held lets an
// export wait until the test releases it.
class ScriptedDiagnosticsRepository final : public QObject, public DiagnosticsRepository {
  Q_OBJECT
  Q_PROPERTY(int exports READ exports NOTIFY exported)

 public:
  int exports() const { return exports_; }

  Q_INVOKABLE void hold() { held_ = true; }
  Q_INVOKABLE void release() {
    held_ = false;
    emit released();
  }
  // Every export fails until told otherwise.
  Q_INVOKABLE void setFailing(bool failing) { failing_ = failing; }

  QCoro::Task<Result<SharedLogs>> shareLogs() override {
    ++exports_;
    emit exported();
    if (held_) co_await qCoro(this, &ScriptedDiagnosticsRepository::released);
    if (failing_) co_return Err(NotFoundFailure{QStringLiteral("No log file")});
    co_return SharedLogs{};
  }

 signals:
  void exported();
  void released();

 private:
  int exports_ = 0;
  bool held_ = false;
  bool failing_ = false;
};
