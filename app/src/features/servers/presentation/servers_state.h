#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "shared/domain/vpn_server.h"

// The server list's enumerations, reachable from QML as ServersStates.Ready, ….
namespace ServersStates {
Q_NAMESPACE
QML_ELEMENT

enum class Status { Loading, Ready, Error };
Q_ENUM_NS(Status)

enum class Tab { All, Favorites };
Q_ENUM_NS(Tab)

}  // namespace ServersStates

// What every form of the servers screen shows: the list, the user's stars, and the search
// and tab that narrow it. One immutable value; a new one replaces it whole.
class ServersState {
  Q_GADGET
  QML_VALUE_TYPE(serversState)
  // The enumerations travel as their numbers, which QML compares with ServersStates.*.
  Q_PROPERTY(int status READ statusNumber CONSTANT)
  Q_PROPERTY(int tab READ tabNumber CONSTANT)
  Q_PROPERTY(QString query MEMBER query CONSTANT)
  Q_PROPERTY(bool isNoInternet MEMBER isNoInternet CONSTANT)
  // The ids only: the diagnostics count them, the screens read the rows' model.
  Q_PROPERTY(QStringList servers READ serverIds CONSTANT)
  Q_PROPERTY(QStringList visible READ visibleIds CONSTANT)
  Q_PROPERTY(QStringList favoriteIds READ favoriteIdList CONSTANT)
  Q_PROPERTY(bool showsFastestRow READ showsFastestRow CONSTANT)
  Q_PROPERTY(bool isSearchEmpty READ isSearchEmpty CONSTANT)
  Q_PROPERTY(bool isFavoritesEmpty READ isFavoritesEmpty CONSTANT)

 public:
  using Status = ServersStates::Status;
  using Tab = ServersStates::Tab;

  Status status = Status::Loading;
  QList<VpnServer> servers;
  QSet<QString> favoriteIds;
  Tab tab = Tab::All;
  QString query;
  bool isNoInternet = false;

  // The servers the tab and the search leave, the quickest first and the unmeasured last;
  // equal pings keep the list's order (by country name).
  QList<VpnServer> visible() const;
  bool showsFastestRow() const;
  bool isSearchEmpty() const;
  bool isFavoritesEmpty() const;
  Q_INVOKABLE bool isFavorite(const QString& id) const { return favoriteIds.contains(id); }

  int statusNumber() const { return static_cast<int>(status); }
  int tabNumber() const { return static_cast<int>(tab); }
  QStringList serverIds() const;
  QStringList visibleIds() const;
  QStringList favoriteIdList() const;

  bool operator==(const ServersState&) const = default;
};
