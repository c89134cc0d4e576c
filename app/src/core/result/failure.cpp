#include "core/result/failure.h"

#include <type_traits>

namespace {

template <typename Kind>
constexpr const char* kindName() {
  if constexpr (std::is_same_v<Kind, NetworkFailure>) return "NetworkFailure";
  if constexpr (std::is_same_v<Kind, ServerFailure>) return "ServerFailure";
  if constexpr (std::is_same_v<Kind, UnauthorizedFailure>) return "UnauthorizedFailure";
  if constexpr (std::is_same_v<Kind, AccountNotFoundFailure>) return "AccountNotFoundFailure";
  if constexpr (std::is_same_v<Kind, EmailTakenFailure>) return "EmailTakenFailure";
  if constexpr (std::is_same_v<Kind, WeakPasswordFailure>) return "WeakPasswordFailure";
  if constexpr (std::is_same_v<Kind, NotFoundFailure>) return "NotFoundFailure";
  if constexpr (std::is_same_v<Kind, CancelledFailure>) return "CancelledFailure";
  if constexpr (std::is_same_v<Kind, PlatformFailure>) return "PlatformFailure";
  if constexpr (std::is_same_v<Kind, UnknownFailure>) return "UnknownFailure";
  if constexpr (std::is_same_v<Kind, TunnelFailure>) return "TunnelFailure";
}

QString withSuffix(const char* reason, const QString& detail) {
  return detail.isEmpty() ? QString::fromLatin1(reason)
                          : QStringLiteral("%1_%2").arg(reason, detail);
}

}  // namespace

QString failureMessage(const Failure& failure) {
  return std::visit([](const auto& f) { return f.message; }, failure);
}

QString failureText(const Failure& failure) {
  return std::visit(
      [](const auto& f) -> QString {
        using Kind = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<Kind, TunnelFailure>) {
          return f.toString();
        } else {
          return QStringLiteral("%1(%2)").arg(kindName<Kind>(), f.message);
        }
      },
      failure);
}

QString failureReason(const Failure& failure) {
  return std::visit(
      [](const auto& f) -> QString {
        using Kind = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<Kind, TunnelFailure>) {
          return QStringLiteral("tunnel_") +
                 (f.code.isEmpty() ? tunnelFailureKindName(f.kind) : f.code);
        } else if constexpr (std::is_same_v<Kind, ServerFailure>) {
          return withSuffix("server", f.status ? QString::number(*f.status) : QString());
        } else if constexpr (std::is_same_v<Kind, PlatformFailure>) {
          return withSuffix("platform", f.code);
        } else if constexpr (std::is_same_v<Kind, UnknownFailure>) {
          return QStringLiteral("unknown");
        } else if constexpr (std::is_same_v<Kind, NotFoundFailure>) {
          return QStringLiteral("not_found");
        } else if constexpr (std::is_same_v<Kind, CancelledFailure>) {
          return QStringLiteral("cancelled");
        } else if constexpr (std::is_same_v<Kind, WeakPasswordFailure>) {
          return QStringLiteral("weak_password");
        } else if constexpr (std::is_same_v<Kind, EmailTakenFailure>) {
          return QStringLiteral("email_taken");
        } else if constexpr (std::is_same_v<Kind, AccountNotFoundFailure>) {
          return QStringLiteral("account_not_found");
        } else if constexpr (std::is_same_v<Kind, UnauthorizedFailure>) {
          return QStringLiteral("unauthorized");
        } else {
          return QStringLiteral("network");
        }
      },
      failure);
}
