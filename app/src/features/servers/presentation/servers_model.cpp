/*
 * Exposes a list of VpnServer rows and their roles to QML, and keeps the rows in step with each
 * new list through sync. sync first drops rows whose ids are gone. It then walks the new list in
 * order, inserting, moving or replacing rows until the row indexes match it, and finally adopts
 * the new favourite set. A change of favourite alone is reported as dataChanged, and the ping text
 * and colour are derived each time a row is read.
 */
#include "features/servers/presentation/servers_model.h"

int ServersModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invalid root has children.
  return parent.isValid() ? 0 : static_cast<int>(servers_.size());
}

QVariant ServersModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const VpnServer& server = servers_.at(index.row());
  switch (role) {
    case IdRole:
      return server.id;
    case CountryCodeRole:
      return server.countryCode;
    case CountryRole:
    case Qt::DisplayRole:
      return server.country;
    case CityRole:
      return server.city;
    case PingTextRole:
      // An unmeasured server gives an empty string; a ping of 42 gives "42 ms".
      return server.pingMs ? QStringLiteral("%1 ms").arg(*server.pingMs) : QString();
    case PingColorRole:
      return server.pingMs ? pingColor(*server.pingMs) : QColor();
    case FavoriteRole:
      // Read from the set last passed to sync, so a star can change without the server row
      // changing.
      return favorites_.contains(server.id);
    default:
      return {};
  }
}

QHash<int, QByteArray> ServersModel::roleNames() const {
  return {{IdRole, "serverId"},      {CountryCodeRole, "countryCode"}, {CountryRole, "country"},
          {CityRole, "city"},        {PingTextRole, "pingText"},       {PingColorRole, "pingColor"},
          {FavoriteRole, "favorite"}};
}

QColor ServersModel::pingColor(int milliseconds) {
  switch (pingQualityOf(milliseconds)) {
    case PingQuality::fast:
      return QColor(0x34, 0xC7, 0x59);
    case PingQuality::medium:
      return QColor(0xFF, 0xCC, 0x4D);
    case PingQuality::slow:
      return QColor(0xFF, 0x69, 0x61);
  }
  // Reached only if pingQualityOf returns none of the three cases, and then gives an invalid
  // colour.
  return {};
}

qsizetype ServersModel::indexOf(const QString& id, qsizetype from) const {
  for (qsizetype i = from; i < servers_.size(); ++i) {
    if (servers_.at(i).id == id) return i;
  }
  return -1;
}

void ServersModel::sync(const QList<VpnServer>& servers, const QSet<QString>& favorites) {
  QSet<QString> wanted;
  for (const VpnServer& server : servers) wanted.insert(server.id);
  // Walks backwards so that removing row i leaves the indexes of the rows still to check
  // unchanged.
  for (qsizetype i = servers_.size() - 1; i >= 0; --i) {
    if (wanted.contains(servers_.at(i).id)) continue;
    beginRemoveRows({}, int(i), int(i));
    servers_.removeAt(i);
    endRemoveRows();
  }
  // Rows before `i` now match the new list; each step brings the next one into place.
  for (qsizetype i = 0; i < servers.size(); ++i) {
    const VpnServer& next = servers.at(i);
    // Searches from i only, since the rows before i are already in place.
    const qsizetype found = indexOf(next.id, i);
    if (found < 0) {
      beginInsertRows({}, int(i), int(i));
      servers_.insert(i, next);
      endInsertRows();
      continue;
    }
    if (found != i) {
      // Example: old [A,B,C] and new [C,A,B]. At i=0, C is found at 2 and moved to 0; A and B are
      // then already in place at 1 and 2.
      beginMoveRows({}, int(found), int(found), {}, int(i));
      servers_.move(found, i);
      endMoveRows();
    }
    const VpnServer& held = servers_.at(i);
    if (held.countryCode != next.countryCode || held.country != next.country ||
        held.city != next.city || held.pingMs != next.pingMs) {
      // A row with changed fields is removed and reinserted rather than reported as dataChanged,
      // so its delegate is rebuilt.
      beginRemoveRows({}, int(i), int(i));
      servers_.removeAt(i);
      endRemoveRows();
      beginInsertRows({}, int(i), int(i));
      servers_.insert(i, next);
      endInsertRows();
    } else if (favorites_.contains(next.id) != favorites.contains(next.id)) {
      // Compares with the previous favourites, which is possible because favorites_ is replaced
      // only after the loop.
      emit dataChanged(index(int(i)), index(int(i)), {FavoriteRole});
    }
  }
  favorites_ = favorites;
}
