#pragma once

#include <QCoroSignal>
#include <functional>

#include "core/utils/latch.h"
#include "vpn_client/vpn_platform.h"
#include "vpn_client/vpn_platform_errors.h"

// The service as a script: the test sets its current state and pushes states to
// subscribers; every call is counted.
class ScriptedPlatform final : public VpnPlatform {
 public:
  bool absent = false;
  Vpn2State current;
  int connects = 0;
  int disconnects = 0;
  int flushes = 0;
  // Why the service refuses to arm or disarm the kill switch now; absent: it has none to
  // apply, as on a desktop without the feature.
  std::optional<QString> killSwitchRefusal;
  Vpn2Catalog catalog;
  // While set and closed, catalog answers wait for it.
  Latch* catalogGate = nullptr;

  void push(const Vpn2State& state) {
    current = state;
    states_.add(state);
  }

  QCoro::Task<> vpn2Connect(QString, bool, std::function<bool()> stillWanted) override {
    if (absent) throw Vpn2ExtensionNotReady(QStringLiteral("serviceUnavailable"));
    if (!stillWanted()) co_return;
    ++connects;
    co_return;
  }
  QCoro::Task<> vpn2Disconnect(bool, QString) override {
    ++disconnects;
    co_return;
  }
  QCoro::Task<Vpn2State> vpn2State(std::chrono::milliseconds) override {
    if (absent) throw ServiceUnreachable(QStringLiteral("No such file or directory"));
    const Vpn2State answer = current;
    co_return answer;
  }
  Vpn2StateStream& vpn2States() override { return states_; }
  QCoro::Task<Vpn2Catalog> vpn2Catalog(int, std::chrono::milliseconds) override {
    if (catalogGate && !catalogGate->isReleased()) co_await qCoro(catalogGate, &Latch::released);
    const Vpn2Catalog answer = catalog;
    co_return answer;
  }
  QCoro::Task<int> vpn2Flush(std::chrono::milliseconds) override {
    ++flushes;
    co_return 0;
  }
  QCoro::Task<> vpn2Release(std::chrono::milliseconds) override { co_return; }
  QCoro::Task<std::optional<QString>> vpn2LogPath(std::chrono::milliseconds) override {
    co_return std::nullopt;
  }
  QCoro::Task<QString> vpn2ExtensionStatus() override {
    co_return absent ? QStringLiteral("serviceUnavailable") : QStringLiteral("notNeeded");
  }
  QCoro::Task<bool> killSwitchAvailable() override { co_return killSwitchRefusal.has_value(); }
  QCoro::Task<std::optional<QString>> killSwitchArmCurrent() override {
    co_return killSwitchRefusal;
  }
  QCoro::Task<std::optional<QString>> killSwitchDisarm() override { co_return killSwitchRefusal; }

 private:
  Vpn2StateStream states_;
};
