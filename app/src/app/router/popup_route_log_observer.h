#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

// Logs the popups (dialogs, sheets) that open over the screens, close, or go away while open.
// The screens' popups report to it; pages are logged by the route log instead.
class PopupRouteLogObserver : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the router's popups observer")

 public:
  using QObject::QObject;

  Q_INVOKABLE void opened(QObject* popup);
  Q_INVOKABLE void closed(QObject* popup);
  // Gone while it was still open.
  Q_INVOKABLE void removed(QObject* popup);

  // The popup's type, as its QML file names it, and its name when it has one.
  static QString describe(const QObject& popup);
};
