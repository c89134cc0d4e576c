#pragma once

#include <QString>
#include <optional>

#include "core/utils/broadcaster.h"

// A signed-in user: only a registered (e-mail) identity session yields one.
struct Account {
  QString id;
  QString email;  // "" when unknown
  bool operator==(const Account&) const = default;
};

// Why a session ended without the user asking.
enum class SessionEndReason {
  expired,  // the identity platform rejected the refresh token of a registered session
};

QString sessionEndReasonName(SessionEndReason reason);

using AccountStream = Broadcaster<std::optional<Account>>;
using SessionEndStream = Broadcaster<SessionEndReason>;
