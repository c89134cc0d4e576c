#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <optional>

#include "shared/domain/vpn_connection.h"

// Everything the home screen and the sidebar's connection status show, decided here so the
// screens only draw it. A disconnecting tunnel is shown as a disconnected one.
class HomeState {
  Q_GADGET
  QML_VALUE_TYPE(homeState)
  Q_PROPERTY(int status READ statusNumber CONSTANT)  // compared with VpnStates.*
  Q_PROPERTY(QString title MEMBER title CONSTANT)
  Q_PROPERTY(QString statusText MEMBER statusText CONSTANT)
  Q_PROPERTY(QColor statusColor MEMBER statusColor CONSTANT)
  Q_PROPERTY(QString hint MEMBER hint CONSTANT)
  Q_PROPERTY(QDateTime since MEMBER since CONSTANT)  // invalid unless connected
  Q_PROPERTY(bool fastest MEMBER fastest CONSTANT)   // the location shows the fastest badge
  Q_PROPERTY(QString countryCode MEMBER countryCode CONSTANT)
  Q_PROPERTY(QString locationTitle MEMBER locationTitle CONSTANT)
  Q_PROPERTY(QString locationSubtitle MEMBER locationSubtitle CONSTANT)
  Q_PROPERTY(QString download MEMBER download CONSTANT)
  Q_PROPERTY(QString upload MEMBER upload CONSTANT)

 public:
  static HomeState from(const VpnConnection& connection, const std::optional<VpnServer>& selected);

  int statusNumber() const { return static_cast<int>(status); }

  VpnStatus status = VpnStatus::disconnected;
  QString title;
  QString statusText;
  QColor statusColor;
  QString hint;
  QDateTime since;
  bool fastest = true;
  QString countryCode;
  QString locationTitle;
  QString locationSubtitle;
  QString download;
  QString upload;

  bool operator==(const HomeState&) const = default;
};
