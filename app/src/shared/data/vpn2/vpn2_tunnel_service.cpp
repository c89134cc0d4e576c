/*
 * Wraps the VPN2 calls of VpnPlatform with time limits, log lines and fallbacks. Most methods
 * catch any std::exception, log it, and return a neutral value such as none, "unknown" or an error
 * catalog. connect lets exceptions through, and disconnect rethrows only Vpn2ProfileStuck. No
 * state is kept besides the platform and clock references.
 */
#include "shared/data/vpn2/vpn2_tunnel_service.h"

#include <QStringList>

#include "core/logger/app_log.h"
#include "core/utils/time_limit.h"
#include "vpn_client/vpn_platform_errors.h"

namespace {

using namespace std::chrono_literals;

// Limits for the platform calls below. The disconnect limit is enforced here through withTimeLimit
// on clock_; the others are passed to the platform.
constexpr auto kStateLimit = 3s;
constexpr auto kDisconnectLimit = 40s;
constexpr auto kCatalogLimit = 25s;
constexpr auto kFlushLimit = 25s;
constexpr auto kReleaseLimit = 8s;
constexpr auto kLogPathLimit = 20s;

// Version 7 with DE and CH gives "VPN2: catalog v7 countries=DE,CH", and an error, if any, is
// appended as " error=" plus its text.
QString catalogSummary(const Vpn2Catalog& catalog) {
  QStringList codes;
  for (const Vpn2Country& country : catalog.countries) codes.append(country.iso);
  QString line = QStringLiteral("VPN2: catalog v%1 countries=%2")
                     .arg(QString::number(catalog.version), codes.join(u','));
  if (catalog.error) line += QStringLiteral(" error=") + *catalog.error;
  return line;
}

}  // namespace

Vpn2TunnelService::Vpn2TunnelService(VpnPlatform& platform, Clock& clock)
    : platform_(platform), clock_(clock) {}

QCoro::Task<> Vpn2TunnelService::connect(QString country, bool killSwitch,
                                         std::function<bool()> stillWanted) {
  appLog(QStringLiteral("VPN2: connect country=%1 killSwitch=%2")
             .arg(country.isEmpty() ? QStringLiteral("any") : country,
                  killSwitch ? QStringLiteral("true") : QStringLiteral("false")));
  // Exceptions from the platform reach the caller, and stillWanted is handed on unchanged.
  co_await platform_.vpn2Connect(country, killSwitch, std::move(stillWanted));
}

Vpn2StateStream& Vpn2TunnelService::states() { return platform_.vpn2States(); }

QCoro::Task<std::optional<Vpn2State>> Vpn2TunnelService::state() {
  try {
    co_return co_await platform_.vpn2State(kStateLimit);
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: state query failed: ") + errorText(error));
  }
  co_return std::nullopt;
}

QCoro::Task<> Vpn2TunnelService::disconnect() {
  appLog(QStringLiteral("VPN2: disconnect reason=user disarm=false"));
  try {
    co_await withTimeLimit(clock_, kDisconnectLimit,
                           platform_.vpn2Disconnect(false, QStringLiteral("user")));
  } catch (const Vpn2ProfileStuck&) {
    appLog(QStringLiteral("VPN2: the stop was refused — the profile did not obey"));
    // A profile that refuses the stop is rethrown for the caller; any other std::exception is only
    // logged.
    throw;
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: disconnect did not answer cleanly: ") + errorText(error));
  }
}

QCoro::Task<Vpn2Catalog> Vpn2TunnelService::catalog(bool force) {
  Vpn2Catalog catalog;
  try {
    // Refresh level is 2 when forced, 1 otherwise.
    catalog = co_await platform_.vpn2Catalog(force ? 2 : 1, kCatalogLimit);
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: catalog call failed: ") + errorText(error));
    // On failure, callers get version 0, no countries and the error text; the summary line is not
    // logged for it.
    catalog = Vpn2Catalog{.version = 0, .countries = {}, .error = errorText(error)};
    co_return catalog;
  }
  appLog(catalogSummary(catalog));
  co_return catalog;
}

QCoro::Task<> Vpn2TunnelService::flush() {
  try {
    // The platform returns a count, which is only logged.
    const int sent = co_await platform_.vpn2Flush(kFlushLimit);
    appLog(QStringLiteral("VPN2: telemetry flush sent=%1").arg(sent));
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: telemetry flush failed: ") + errorText(error));
  }
}

QCoro::Task<> Vpn2TunnelService::release() {
  try {
    co_await platform_.vpn2Release(kReleaseLimit);
    appLog(QStringLiteral("VPN2: access released on the server"));
  } catch (const std::exception& error) {
    // A release that fails is logged and not retried.
    appLog(
        QStringLiteral("VPN2: release did not answer (%1) → left to expire").arg(errorText(error)));
  }
}

QCoro::Task<std::optional<QString>> Vpn2TunnelService::applyKillSwitch(bool on) {
  const QString action = on ? QStringLiteral("arm") : QStringLiteral("disarm");
  VpnPlatform& platform = platform_;
  try {
    // When the platform has no kill switch, nothing is done and none is returned, the same as for
    // an accepted change.
    if (!co_await platform.killSwitchAvailable()) co_return std::nullopt;
    const std::optional<QString> refusal =
        on ? co_await platform.killSwitchArmCurrent() : co_await platform.killSwitchDisarm();
    appLog(QStringLiteral("APD-1453: kill switch %1 now -> %2")
               .arg(action, refusal.value_or(QStringLiteral("ok"))));
    co_return refusal;
  } catch (const std::exception& error) {
    appLog(QStringLiteral("APD-1453: kill switch %1 failed: %2").arg(action, errorText(error)));
    // A thrown error is returned as the refusal text.
    co_return errorText(error);
  }
}

QCoro::Task<QString> Vpn2TunnelService::extensionStatus() {
  try {
    co_return co_await platform_.vpn2ExtensionStatus();
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: system extension status unavailable: ") + errorText(error));
  }
  // Any failure reports the status as "unknown".
  co_return QStringLiteral("unknown");
}

QCoro::Task<> Vpn2TunnelService::activateExtension() {
  try {
    const QString status = co_await platform_.vpn2ActivateExtension();
    appLog(QStringLiteral("VPN2: system extension activation → ") + status);
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: system extension activation failed: ") + errorText(error));
  }
}

QCoro::Task<> Vpn2TunnelService::openExtensionSettings() {
  try {
    co_await platform_.vpn2OpenExtensionSettings();
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: could not open the extension settings: ") + errorText(error));
  }
}

QCoro::Task<std::optional<QString>> Vpn2TunnelService::logPath() {
  try {
    co_return co_await platform_.vpn2LogPath(kLogPathLimit);
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: holder log unavailable: ") + errorText(error));
  }
  // A failure is logged and none is returned.
  co_return std::nullopt;
}
