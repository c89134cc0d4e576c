#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <optional>

#include "shared/domain/vpn_server.h"

// The selectable locations as a list the screens show, with the user's marks.
class ServersModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The servers model comes from the Servers singleton.")

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    CountryCodeRole,
    CountryRole,
    CityRole,
    FavoriteRole,
    SelectedRole,
  };
  Q_ENUM(Role)

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void reset(QList<VpnServer> servers, QSet<QString> favorites, std::optional<QString> selected);

 private:
  QList<VpnServer> servers_;
  QSet<QString> favorites_;
  std::optional<QString> selected_;
};
