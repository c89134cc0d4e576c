#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "app/router/popup_route_log_observer.h"
#include "app/router/shell_layout.h"

class QJSEngine;
class QQmlEngine;

// Where the app is, as a URL-style path, over the screens it came through. The shell's three
// tabs are the paths "/home", "/servers" and "/settings"; opening the tab that is already
// shown asks its branch to return to its first screen. The first-run screens ("/consent",
// "/welcome", "/onboarding") lead there; "/agreement" shows the terms again over the shell.
// The sign-in screens open on top of whatever was shown ("/login", "/register",
// "/login/reset", "/login/link") and go back to it, as does the protocol chooser of narrow
// windows ("/settings/protocol").
class AppRouter : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Router)
  QML_SINGLETON
  // The path shown, without its query.
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(bool inShell READ inShell NOTIFY locationChanged)
  // The shell is shown, or lies under the screens shown, and so keeps its state.
  Q_PROPERTY(bool shellHeld READ shellHeld NOTIFY locationChanged)
  // The log-in and create-account screens likewise keep what was typed while a screen opened
  // from them is shown.
  Q_PROPERTY(bool loginHeld READ loginHeld NOTIFY locationChanged)
  Q_PROPERTY(bool registerHeld READ registerHeld NOTIFY locationChanged)
  // The paths from the first screen to the one shown.
  Q_PROPERTY(QStringList stack READ stack NOTIFY locationChanged)
  // What the screen shown was opened with (the reset screen's e-mail), or nothing.
  Q_PROPERTY(QVariant extra READ extra NOTIFY locationChanged)
  Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY locationChanged)
  // The shell's tab: 0 Home, 1 Servers, 2 Settings; the last one shown while outside it.
  Q_PROPERTY(int tab READ tab NOTIFY locationChanged)
  // Where the popups shown over the screens report their opening and closing.
  Q_PROPERTY(PopupRouteLogObserver* popups READ popups CONSTANT)

 public:
  enum Tab { Home, Servers, Settings };
  Q_ENUM(Tab)

  static AppRouter* create(QQmlEngine* qml, QJSEngine* js);

  const QString& location() const { return entries_.last().path; }
  bool inShell() const;
  bool shellHeld() const;
  bool loginHeld() const { return holds(QStringLiteral("/login")); }
  bool registerHeld() const { return holds(QStringLiteral("/register")); }
  QStringList stack() const;
  QVariant extra() const { return entries_.last().extra; }
  bool canGoBack() const { return entries_.size() > 1; }
  int tab() const { return tab_; }
  PopupRouteLogObserver* popups() { return &popups_; }

  // Shows `path` (which may carry a query) alone, forgetting the screens before it. False,
  // and nothing changes, for a path that is no route.
  Q_INVOKABLE bool go(const QString& path);
  // Shows `path` on top of the screen shown, which comes back with `back`.
  Q_INVOKABLE bool push(const QString& path, const QVariant& extra = {});
  // Shows `path` in place of the screen shown.
  Q_INVOKABLE bool replace(const QString& path);
  // Returns to the screen before, or, when there is none, goes to `otherwise`.
  Q_INVOKABLE bool back(const QString& otherwise);
  // Returns to the shell under the screens shown, or shows home alone when they were not
  // opened over it (a sign-in started from the welcome screen ends at home).
  Q_INVOKABLE bool backToShell();
  // A value of the shown path's query; "" when absent.
  Q_INVOKABLE QString queryValue(const QString& key) const;
  Q_INVOKABLE bool selectTab(int tab);
  // The layout at a window width with tab `tab` shown.
  Q_INVOKABLE ShellLayout shellLayout(qreal width, int tab) const;

  // Opens the sign-in link screen with `token` on top of what is shown; while start-up still
  // runs, as soon as it has gone to its first screen, so that the session is restored first.
  void openSignInLink(const QString& token);

 signals:
  void locationChanged();
  void branchReset(int tab);

 private:
  // Only the registry makes the one router: a public default constructor would let the QML
  // engine make one of its own instead of calling `create`.
  friend class ServiceRegistry;
  AppRouter();

  struct Entry {
    QString path;
    QString query;
    QVariant extra;
  };

  // The entry for `path`, or none when it is no route.
  static std::optional<Entry> entryFor(const QString& path, const QVariant& extra);
  void show(QList<Entry> entries);
  bool holds(const QString& path) const;

  QList<Entry> entries_;  // never empty
  int tab_ = Home;
  QString pendingLink_;  // a sign-in link path that waits for start-up to end
  PopupRouteLogObserver popups_;
};
