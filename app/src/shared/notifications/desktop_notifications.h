#pragma once

#include <QDBusConnection>
#include <QObject>
#include <optional>

#include "shared/notifications/connection_notice.h"

// Shows notices through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). Each notice replaces the one before, so the tray holds the tunnel's
// latest news rather than its history. A desktop without a server costs one log line per
// run of failures and nothing else.
class DesktopNotifications : public QObject {
  Q_OBJECT

 public:
  // The session bus is reached at the first notice, never before: most runs show none.
  DesktopNotifications() = default;
  explicit DesktopNotifications(QDBusConnection bus);

  void show(const ConnectionNotice& notice);

 private:
  std::optional<QDBusConnection> bus_;
  uint shownId_ = 0;  // the server's id of the last notice shown, 0 before any
  bool failing_ = false;
};
