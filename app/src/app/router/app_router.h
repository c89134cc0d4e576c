#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "app/router/shell_layout.h"

class QJSEngine;
class QQmlEngine;

// Where the app is, as a URL-style path. The shell's three tabs are the paths "/home",
// "/servers" and "/settings"; opening the tab that is already shown asks its branch to
// return to its first screen.
class AppRouter : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Router)
  QML_SINGLETON
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(bool inShell READ inShell NOTIFY locationChanged)
  // The shell's tab: 0 Home, 1 Servers, 2 Settings; the last one shown while outside it.
  Q_PROPERTY(int tab READ tab NOTIFY locationChanged)

 public:
  enum Tab { Home, Servers, Settings };
  Q_ENUM(Tab)

  static AppRouter* create(QQmlEngine* qml, QJSEngine* js);

  const QString& location() const { return location_; }
  bool inShell() const;
  int tab() const { return tab_; }

  // False, and nothing changes, for a path that is no route.
  Q_INVOKABLE bool go(const QString& path);
  Q_INVOKABLE bool selectTab(int tab);
  // The layout at a window width with tab `tab` shown.
  Q_INVOKABLE ShellLayout shellLayout(qreal width, int tab) const;

 signals:
  void locationChanged();
  void branchReset(int tab);

 private:
  // Only the registry makes the one router: a public default constructor would let the QML
  // engine make one of its own instead of calling `create`.
  friend class ServiceRegistry;
  AppRouter() = default;

  QString location_ = QStringLiteral("/");
  int tab_ = Home;
};
