/*
 * Builds each platform error's text once at construction and keeps its UTF-8 copy for what(); the
 * kinds with a detail also keep that detail bare.
 */
#include "vpn_client/vpn_platform_errors.h"

// utf8_ is initialised from text_, which works because text_ is declared first; what() points into
// utf8_, valid as long as the error lives.
VpnPlatformError::VpnPlatformError(QString text) : text_(std::move(text)), utf8_(text_.toUtf8()) {}

ServiceUnreachable::ServiceUnreachable(QString message)
    : VpnPlatformError(QStringLiteral("ServiceUnreachable(%1)").arg(message)),
      message_(std::move(message)) {}

Vpn2ExtensionNotReady::Vpn2ExtensionNotReady(QString reason)
    : VpnPlatformError(QStringLiteral("Vpn2ExtensionNotReady(%1)").arg(reason)),
      reason_(std::move(reason)) {}

Vpn2PermissionDenied::Vpn2PermissionDenied()
    : VpnPlatformError(QStringLiteral("Vpn2PermissionDenied")) {}

Vpn2ProfileStuck::Vpn2ProfileStuck() : VpnPlatformError(QStringLiteral("Vpn2ProfileStuck")) {}

ServiceRefusal::ServiceRefusal(QString message)
    : VpnPlatformError(QStringLiteral("Bad state: ") + message), message_(std::move(message)) {}

MalformedReply::MalformedReply(QString message) : VpnPlatformError(std::move(message)) {}

QString errorText(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const VpnPlatformError*>(&error)) {
    return platformError->text();
  }
  return QString::fromUtf8(error.what());
}
