#pragma once

#include <QString>
#include <optional>
#include <variant>

#include "core/result/tunnel_failure.h"

// The expected ways an operation can fail. Each kind carries a message; a few carry
// one more detail.
struct NetworkFailure {
  QString message;
  bool operator==(const NetworkFailure&) const = default;
};
struct ServerFailure {
  QString message;
  std::optional<int> status;  // the HTTP status, when there was a response
  bool operator==(const ServerFailure&) const = default;
};
struct UnauthorizedFailure {
  QString message;
  bool operator==(const UnauthorizedFailure&) const = default;
};
struct AccountNotFoundFailure {
  QString message;
  bool operator==(const AccountNotFoundFailure&) const = default;
};
struct EmailTakenFailure {
  QString message;
  bool operator==(const EmailTakenFailure&) const = default;
};
struct WeakPasswordFailure {
  QString message;
  bool operator==(const WeakPasswordFailure&) const = default;
};
struct NotFoundFailure {
  QString message;
  bool operator==(const NotFoundFailure&) const = default;
};
struct CancelledFailure {
  QString message;
  bool operator==(const CancelledFailure&) const = default;
};
struct PlatformFailure {
  QString message;
  QString code;  // "" when the platform gave none
  bool operator==(const PlatformFailure&) const = default;
};
struct UnknownFailure {
  QString message;
  bool operator==(const UnknownFailure&) const = default;
};

using Failure =
    std::variant<NetworkFailure, ServerFailure, UnauthorizedFailure, AccountNotFoundFailure,
                 EmailTakenFailure, WeakPasswordFailure, NotFoundFailure, CancelledFailure,
                 PlatformFailure, UnknownFailure, TunnelFailure>;

QString failureMessage(const Failure& failure);

// "NetworkFailure(<message>)"; a tunnel failure shows its kind and code as well.
QString failureText(const Failure& failure);

// A short lower_snake_case reason for analytics.
QString failureReason(const Failure& failure);

inline bool isCancellation(const Failure& failure) {
  return std::holds_alternative<CancelledFailure>(failure);
}
