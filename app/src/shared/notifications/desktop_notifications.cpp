/*
 * Sends each notice as an asynchronous Notify call and handles the reply later. The id the server
 * returns is passed back as replaces_id on the next call, so each notice takes the place of the
 * last. An error reply sets failing_, which limits the warning to the first error until a call
 * succeeds.
 */
#include "shared/notifications/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "core/logger/app_log.h"

namespace {

// The desktop entry's name: servers use it to find the app's icon and group its notices.
constexpr auto desktopEntry = "org.orvane.Vpn";

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

void DesktopNotifications::show(const ConnectionNotice& notice) {
  // The default constructor leaves bus_ empty, so the session bus is taken here, at the first
  // notice.
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  const QVariantMap hints{
      {QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntry)},
      {QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.urgent ? 2 : 1)},
  };
  // Arguments follow the spec's order: app name, replaces id, icon, summary, body, actions, hints,
  // and a timeout of -1, which leaves it to the server.
  call << QStringLiteral("Orvane VPN") << shownId_ << QString::fromLatin1(desktopEntry)
       << notice.summary << notice.body << QStringList() << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    // The watcher is a child of this object, and deleteLater frees it once the reply has been
    // handled.
    done->deleteLater();
    const QDBusPendingReply<uint> reply = *done;
    if (reply.isError()) {
      if (!failing_) {
        appLog(QStringLiteral("Notifications: not shown: ") + reply.error().name(),
               LogLevel::warning);
      }
      failing_ = true;
      return;
    }
    failing_ = false;
    shownId_ = reply.value();
  });
}
