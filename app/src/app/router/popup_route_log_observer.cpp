/*
 * Writes one log line per popup event reported from QML, such as "Route: open TunnelFailurePopup".
 * The popup is named by its class, with QML's generated suffix removed, followed by its object
 * name when set.
 */
#include "app/router/popup_route_log_observer.h"

#include <QRegularExpression>

#include "core/logger/app_log.h"

namespace {

void logRoute(const QString& change, const QObject* popup) {
  // A null popup logs nothing.
  if (popup)
    appLog(QStringLiteral("Route: %1 %2").arg(change, PopupRouteLogObserver::describe(*popup)));
}

}  // namespace

QString PopupRouteLogObserver::describe(const QObject& popup) {
  // A type made by a QML file carries a generated suffix: "TunnelFailurePopup_QMLTYPE_12".
  static const QRegularExpression generated(QStringLiteral("_QML(TYPE)?_\\d+$"));
  QString type = QString::fromLatin1(popup.metaObject()->className());
  type.remove(generated);
  const QString name = popup.objectName();
  return name.isEmpty() ? type : type + u' ' + name;
}

void PopupRouteLogObserver::opened(QObject* popup) { logRoute(QStringLiteral("open"), popup); }

void PopupRouteLogObserver::closed(QObject* popup) { logRoute(QStringLiteral("close"), popup); }

void PopupRouteLogObserver::removed(QObject* popup) { logRoute(QStringLiteral("remove"), popup); }
