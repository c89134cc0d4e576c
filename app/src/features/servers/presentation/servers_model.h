#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QSet>

#include "shared/domain/vpn_server.h"

// The visible locations as rows, with the user's stars. A new list moves, inserts and
// removes only the rows that differ, so a row shown before keeps its delegate when the search
// or the tab changes. A row whose texts changed (a new ping) is replaced, since delegates do
// not all follow a row's changed data.
class ServersModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The rows come from a ServersCubit.")

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    CountryCodeRole,
    CountryRole,
    CityRole,
    PingTextRole,
    PingColorRole,
    FavoriteRole,
  };
  Q_ENUM(Role)

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void sync(const QList<VpnServer>& servers, const QSet<QString>& favorites);

  // The colour of a measured ping: green when fast, amber when medium, red when slow.
  static QColor pingColor(int milliseconds);

 private:
  qsizetype indexOf(const QString& id, qsizetype from) const;

  QList<VpnServer> servers_;
  QSet<QString> favorites_;
};
