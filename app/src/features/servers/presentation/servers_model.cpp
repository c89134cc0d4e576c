#include "features/servers/presentation/servers_model.h"

int ServersModel::rowCount(const QModelIndex& parent) const {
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
    case FavoriteRole:
      return favorites_.contains(server.id);
    case SelectedRole:
      return selected_ == server.id;
    default:
      return {};
  }
}

QHash<int, QByteArray> ServersModel::roleNames() const {
  return {{IdRole, "serverId"}, {CountryCodeRole, "countryCode"}, {CountryRole, "country"},
          {CityRole, "city"},   {FavoriteRole, "favorite"},       {SelectedRole, "selected"}};
}

void ServersModel::reset(QList<VpnServer> servers, QSet<QString> favorites,
                         std::optional<QString> selected) {
  beginResetModel();
  servers_ = std::move(servers);
  favorites_ = std::move(favorites);
  selected_ = std::move(selected);
  endResetModel();
}
