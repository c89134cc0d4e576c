/*
 * Decides which status changes deserve a desktop notice, and words them. Only a real change of
 * status counts, and connecting or disconnecting never gets a notice. Reaching connected counts
 * only when it comes straight from connecting. A tunnel that goes down is judged first by the stop
 * intent and then by the status before the change.
 */
#include "shared/notifications/connection_notice.h"

#include <QCoreApplication>

namespace {

using Status = VpnStates::Status;

// Translations are looked up under the "ConnectionNotice" context.
QString tr(const char* text) { return QCoreApplication::translate("ConnectionNotice", text); }

// Gives "Germany, Frankfurt" with a city or "Germany" without one. An empty country means the
// fastest location was chosen.
QString place(const VpnConnectionState& state) {
  if (state.country.isEmpty()) return tr("the fastest location");
  return state.city.isEmpty() ? state.country : state.country + QStringLiteral(", ") + state.city;
}

}  // namespace

std::optional<ConnectionNotice> connectionNotice(Status before, const VpnConnectionState& now,
                                                 StopIntent intent) {
  if (now.status == before) return std::nullopt;
  switch (now.status) {
    case Status::Connected:
      if (before != Status::Connecting) return std::nullopt;
      return ConnectionNotice{tr("Connected"), tr("Your traffic now goes through %1.").arg(place(now))};
    case Status::Disconnected:
    case Status::Failed:
      // A stop on the way to another location says nothing, and the next "Connected" is the only
      // news.
      if (intent == StopIntent::switching) return std::nullopt;
      if (intent == StopIntent::user) {
        return ConnectionNotice{tr("Disconnected"), tr("Your connection is no longer protected.")};
      }
      // A live tunnel that went down unasked gets an urgent notice. The failure title replaces the
      // generic body when one is present.
      if (before == Status::Connected || before == Status::Disconnecting) {
        return ConnectionNotice{tr("Connection lost"),
                                now.hasFailure && !now.failureTitle.isEmpty()
                                    ? now.failureTitle
                                    : tr("Your connection is no longer protected."),
                                true};
      }
      // A connect that ends in Failed reports it. Ending in Disconnected without a user stop, or
      // Failed to Disconnected, falls through to no notice.
      if (before == Status::Connecting && now.status == Status::Failed) {
        return ConnectionNotice{tr("Couldn’t connect"),
                                now.failureTitle.isEmpty() ? tr("Please try again in a moment.")
                                                           : now.failureTitle};
      }
      return std::nullopt;
    case Status::Connecting:
    case Status::Disconnecting:
      return std::nullopt;
  }
  return std::nullopt;
}
