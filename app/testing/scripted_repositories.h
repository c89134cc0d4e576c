/*
 * Provides in-memory test doubles for the tunnel, server list, settings and analytics interfaces.
 * Each exposes its state as public fields that the test sets and reads. ScriptedVpnRepository also
 * suspends its connect and applyKillSwitch coroutines on its own signals, so a test decides when
 * they finish through endConnect, disconnect or answerKillSwitch.
 */
#pragma once

#include <QCoroSignal>
#include <QHash>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "shared/domain/servers_repository.h"
#include "shared/domain/vpn_repository.h"
#include "shared/domain/vpn_settings_repository.h"

// In-memory stand-ins for the repositories and the tracker behind the state holders.

inline VpnServer server(const QString& code, const QString& country) {
  return VpnServer{code, code, country, QString(), std::nullopt};
}

// The tunnel as a script: the test publishes connections and decides when a connect ends.
class ScriptedVpnRepository final : public QObject, public VpnRepository {
  Q_OBJECT

 public:
  struct Dial {
    bool killSwitch;
    VpnProtocol protocol;
    std::optional<VpnServer> server;
  };
  // One entry per connect call, holding the arguments it was given.
  QList<Dial> dials;
  int disconnects = 0;
  // What a running connect ends with; a disconnect ends it as cancelled.
  std::optional<Result<>> connectOutcome;

  // current() keeps only the latest published connection, while the stream receives each one.
  void publish(VpnConnection connection) {
    current_ = connection;
    stream_.add(std::move(connection));
  }
  QList<bool> killSwitchWishes;              // what each applyKillSwitch asked for
  std::optional<Failure> killSwitchFailure;  // its answer; none: applied
  bool killSwitchHeld = false;               // answers wait for answerKillSwitch
  // The hold is cleared before emitting, so calls resumed by the signal, and any later ones, no
  // longer wait.
  void answerKillSwitch() {
    killSwitchHeld = false;
    emit killSwitchAnswered();
  }

  void endConnect(Result<> outcome) {
    connectOutcome = std::move(outcome);
    emit connectEnded();
  }

  VpnConnectionStream& watch() override { return stream_; }
  const VpnConnection& current() const override { return current_; }
  QCoro::Task<Result<>> connect(bool killSwitch, VpnProtocol protocol,
                                std::optional<VpnServer> server) override {
    dials.append({killSwitch, protocol, server});
    // Clearing the outcome first means only an endConnect made after this call decides its result;
    // the coroutine resumes on the next connectEnded.
    connectOutcome.reset();
    co_await qCoro(this, &ScriptedVpnRepository::connectEnded);
    co_return *connectOutcome;
  }
  QCoro::Task<Result<>> disconnect() override {
    ++disconnects;
    // A disconnect ends any waiting connect with a CancelledFailure, and the disconnect itself
    // always succeeds.
    endConnect(Err(CancelledFailure{QStringLiteral("stopped")}));
    co_return Result<>{};
  }
  QCoro::Task<Result<>> applyKillSwitch(bool on) override {
    killSwitchWishes.append(on);
    // While held, each call waits for answerKillSwitch; the failure is read after resuming, so a
    // test can change it while the call waits.
    if (killSwitchHeld) co_await qCoro(this, &ScriptedVpnRepository::killSwitchAnswered);
    if (killSwitchFailure) co_return Err(*killSwitchFailure);
    co_return Result<>{};
  }
  QCoro::Task<> prepare() override { co_return; }
  QCoro::Task<> restore() override { co_return; }
  QCoro::Task<> releaseAccess() override { co_return; }
  QCoro::Task<std::optional<QString>> holderLogPath() override { co_return std::nullopt; }
  QCoro::Task<> openExtensionSettings() override { co_return; }

 signals:
  void connectEnded();
  void killSwitchAnswered();

 private:
  VpnConnectionStream stream_;
  VpnConnection current_;
};

class MemoryServersRepository final : public ServersRepository {
 public:
  QList<VpnServer> servers = {server(u"de"_qs, u"Germany"_qs), server(u"nl"_qs, u"Netherlands"_qs)};
  std::optional<QString> selected;
  QSet<QString> favorites;
  // What every fetch answers instead of the list while set.
  std::optional<Failure> failure;
  // What the measurement finds, by server id; the others stay unmeasured.
  QHash<QString, int> pings;
  // Each fetch's forceRefresh, in order.
  QList<bool> fetches;

  QCoro::Task<Result<QList<VpnServer>>> fetchServers(bool forceRefresh) override {
    fetches.append(forceRefresh);
    // A failure set here is returned on every fetch until cleared, and the fetch is recorded first
    // either way.
    if (failure) co_return Err(*failure);
    const QList<VpnServer> list = servers;
    co_return list;
  }
  QCoro::Task<QList<VpnServer>> measurePings(QList<VpnServer> list) override {
    for (VpnServer& each : list) {
      // Only servers listed in pings get a value; the others keep whatever ping they came with.
      if (pings.contains(each.id)) each.pingMs = pings.value(each.id);
    }
    co_return list;
  }
  QSet<QString> favoriteIds() const override { return favorites; }
  // Adding an id twice or removing an absent one leaves the set unchanged and still succeeds.
  Result<> setFavorite(const QString& id, bool favorite) override {
    if (favorite) {
      favorites.insert(id);
    } else {
      favorites.remove(id);
    }
    return {};
  }
  std::optional<QString> selectedServerId() const override { return selected; }
  Result<> setSelectedServerId(const std::optional<QString>& id) override {
    selected = id;
    return {};
  }
};

class FixedSettings final : public VpnSettingsRepository {
 public:
  VpnSettings settings{.killSwitch = true, .protocol = VpnProtocol::wireGuard};
  int saves = 0;
  VpnSettings load() const override { return settings; }
  // saves counts every call, even one that stores the same settings.
  Result<> save(const VpnSettings& next) override {
    settings = next;
    ++saves;
    return {};
  }
};

class RecordingTracker final : public AnalyticsTracker {
 public:
  QList<AnalyticsEvent> events;
  void track(const AnalyticsEvent& event) override { events.append(event); }
  void screen(const QString&) override {}
  void setUserProperty(const QString&, const QString&) override {}

  // Event names in recorded order, for comparing against an expected sequence.
  QStringList names() const {
    QStringList list;
    for (const AnalyticsEvent& event : events) list.append(event.name);
    return list;
  }
};
