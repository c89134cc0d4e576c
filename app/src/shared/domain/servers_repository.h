#pragma once

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/result/result.h"
#include "shared/domain/vpn_server.h"

// Where the user can connect, and which of those they marked or chose.
class ServersRepository {
 public:
  virtual ~ServersRepository() = default;

  virtual QCoro::Task<Result<QList<VpnServer>>> fetchServers(bool forceRefresh = false) = 0;
  virtual QCoro::Task<QList<VpnServer>> measurePings(QList<VpnServer> servers) = 0;
  virtual QSet<QString> favoriteIds() const = 0;
  // Fails when the choice did not reach the disk.
  virtual Result<> setFavorite(const QString& id, bool favorite) = 0;
  // Absent means the fastest location.
  virtual std::optional<QString> selectedServerId() const = 0;
  virtual Result<> setSelectedServerId(const std::optional<QString>& id) = 0;
};
