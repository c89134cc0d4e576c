#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "vpn_client/unix_socket_transport.h"
#include "vpn_client/vpn_platform.h"

// The VPN platform over the tunnel service's control socket. Each operation is one call;
// one long-lived subscription feeds the state stream and is renewed every 2 seconds while
// the service is away.
class ServiceVpnPlatform : public QObject, public VpnPlatform {
 public:
  explicit ServiceVpnPlatform(UnixSocketTransport transport);

  QCoro::Task<> vpn2Connect(QString country, bool killSwitch,
                            std::function<bool()> stillWanted) override;
  QCoro::Task<> vpn2Disconnect(bool disarm, QString reason) override;
  QCoro::Task<Vpn2State> vpn2State(std::chrono::milliseconds limit) override;
  Vpn2StateStream& vpn2States() override;
  QCoro::Task<Vpn2Catalog> vpn2Catalog(int refresh, std::chrono::milliseconds limit) override;
  QCoro::Task<int> vpn2Flush(std::chrono::milliseconds limit) override;
  QCoro::Task<> vpn2Release(std::chrono::milliseconds limit) override;
  QCoro::Task<std::optional<QString>> vpn2LogPath(std::chrono::milliseconds limit) override;
  // Whether the file vpn2LogPath saved holds only a note of why the service's log could not be
  // read (the service did not answer, or refused), not the log itself.
  static bool holdsOnlyALogNote(const QString& savedTail);
  QCoro::Task<QString> vpn2ExtensionStatus() override;
  QCoro::Task<std::optional<QString>> killSwitchArmCurrent() override;
  QCoro::Task<std::optional<QString>> killSwitchDisarm() override;
  QCoro::Task<bool> killSwitchAvailable() override;

  // The three-key form {"system", "hasProfile", "holder"} shared with other platforms,
  // around the service's state record.
  static QJsonObject wrapState(const QJsonValue& serviceState);

 private:
  // One call; the reply's "result" (undefined when it has none), or ServiceRefusal. Nothing
  // here touches the platform after the call has started.
  QCoro::Task<QJsonValue> rpc(const char* command, std::optional<QJsonObject> args,
                              std::chrono::milliseconds limit) const;
  // "killSwitch" or "killSwitchStatus"; {"on": value} is sent only with a value.
  QCoro::Task<> killSwitchCall(const char* command, std::optional<bool> on) const;
  // The "connect" call, whatever its answer.
  QCoro::Task<> sendConnect(QJsonObject args) const;
  // The current state, or nothing when it cannot be had.
  QCoro::Task<std::optional<Vpn2State>> currentState() const;
  void publishCurrent();
  void subscribe();
  void onSubscriptionLine(const QString& line);
  void onSubscriptionEnded();

  UnixSocketTransport transport_;
  // Created on first use of the state stream; lives as long as the platform.
  std::unique_ptr<Vpn2StateStream> states_;
  QPointer<LineSubscription> subscription_;
  QTimer resubscribeTimer_;
};
