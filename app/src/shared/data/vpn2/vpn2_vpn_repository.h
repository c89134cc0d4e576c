#pragma once

#include <QObject>
#include <memory>

#include "core/utils/clock.h"
#include "shared/data/vpn2/vpn2_servers_repository.h"
#include "shared/data/vpn2/vpn2_tunnel_service.h"
#include "shared/domain/vpn_repository.h"

// Publishes the one VpnConnection every screen shows. Each connect is a numbered dial; a
// later dial or a disconnect supersedes it, and only the latest, uncancelled dial reports
// an outcome. Since the service answers "connect" only once the attempt is over, the
// outcome is read from its states: pushed ones and a poll every 2 seconds.
//
// The repository may die while its operations are suspended: each of them checks that it
// still lives whenever it resumes, and work it leaves running starts through startTask.
class Vpn2VpnRepository final : public QObject, public VpnRepository {
 public:
  Vpn2VpnRepository(Vpn2TunnelService& tunnel, Vpn2ServersRepository& servers, Clock& clock);

  VpnConnectionStream& watch() override;
  const VpnConnection& current() const override { return current_; }
  QCoro::Task<Result<>> connect(bool killSwitch, VpnProtocol protocol,
                                std::optional<VpnServer> server) override;
  QCoro::Task<Result<>> disconnect() override;
  QCoro::Task<Result<>> applyKillSwitch(bool on) override;
  QCoro::Task<> prepare() override;
  QCoro::Task<> restore() override;
  QCoro::Task<> releaseAccess() override;
  QCoro::Task<std::optional<QString>> holderLogPath() override;
  QCoro::Task<> openExtensionSettings() override;

 private:
  struct Dial;

  QCoro::Task<std::optional<Failure>> dial(int number, QString country,
                                           std::optional<VpnServer> server, bool killSwitch);
  QCoro::Task<> startTunnel(std::shared_ptr<Dial> dial, QString country, bool killSwitch);
  void pollState(const std::shared_ptr<Dial>& dial);
  void consider(Dial& dial, const Vpn2State& state);
  void endDial(int number);
  bool isSuperseded(int number) const;

  void listen();
  void onState(const Vpn2State& state);
  void explainUnrequestedStop(std::optional<VpnServer> server);
  void publish(const VpnConnection& connection);
  VpnConnection connectionFor(const Vpn2State& state) const;

  Vpn2TunnelService& tunnel_;
  Vpn2ServersRepository& servers_;
  Clock& clock_;
  VpnConnectionStream stream_;
  bool listening_ = false;
  VpnConnection current_;
  int dialSeq_ = 0;           // the latest dial's number
  int cancelledThrough_ = 0;  // dials up to this number are cancelled
  bool dialing_ = false;      // the latest dial is in progress
  bool active_ = false;       // a tunnel we started or adopted is starting or up
  bool stopRequested_ = false;
};
