/*
 * Drives the settings screen. Each action copies the current SettingsState, changes it and
 * publishes it; publishing replaces the state and emits stateChanged unless the holder is closed
 * or nothing differs. Switches are shown, reported and stored at once. The kill switch and the log
 * export also start coroutines through startTask, and their completions publish a failure flag or
 * the end of progress.
 */
#include "features/settings/presentation/settings_cubit.h"

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

namespace {

// Gives the words used in log lines, e.g. "Settings: kill_switch -> true".
QString onOff(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// Outlives a closed holder: the registry's repository and tracker do, so the outcome is
// still logged and reported. Answers whether the switch is in force now.
QCoro::Task<bool> applyKillSwitchNow(VpnRepository& vpn, bool on) {
  const Result<> applied = co_await vpn.applyKillSwitch(on);
  if (!applied) {
    appLog(QStringLiteral("APD-1453: kill switch %1 not applied now: %2")
               .arg(onOff(on), failureText(applied.error())),
           LogLevel::warning);
  }
  // True means the switch took effect; false makes setKillSwitch raise its failure flag.
  co_return applied.has_value();
}

// Answers whether the export failed.
QCoro::Task<bool> exportLogs(DiagnosticsRepository& diagnostics, AnalyticsTracker& analytics) {
  const Result<SharedLogs> shared = co_await diagnostics.shareLogs();
  // Reported either way: the outcome name on success, the failure reason otherwise.
  analytics.track(AnalyticsEvent::shareLogs(shared ? shareLogsOutcomeName(shared->outcome)
                                                   : failureReason(shared.error())));
  co_return !shared.has_value();
}

}  // namespace

SettingsCubit::SettingsCubit(VpnSettingsRepository& settings, VpnRepository& vpn,
                             DiagnosticsRepository& diagnostics, AppInfoRepository& appInfo,
                             LegalLinks& legal, AnalyticsTracker& analytics)
    : settings_(settings),
      vpn_(vpn),
      diagnostics_(diagnostics),
      appInfo_(appInfo),
      legal_(legal),
      analytics_(analytics) {}

SettingsCubit::~SettingsCubit() { close(); }

void SettingsCubit::close() { closed_ = true; }

void SettingsCubit::onInit() {
  SettingsState next = state_;
  next.settings = settings_.load();
  next.isLoaded = true;
  // Only an empty version is read again, so a known one is fetched once per holder.
  if (next.appVersion.isEmpty()) next.appVersion = appInfo_.version();
  publish(std::move(next));
}

void SettingsCubit::setKillSwitch(bool on) {
  VpnSettings next = state_.settings;
  next.killSwitch = on;
  changeSwitch(QStringLiteral("kill_switch"), on, next);
  // Even when applying fails, the stored value stays; only killSwitchFailed is raised, for the
  // screen to show.
  startTask(this, QStringLiteral("Settings: kill switch"), applyKillSwitchNow(vpn_, on),
            [this](bool applied) {
              // A success publishes nothing, which leaves any earlier failure flag for
              // killSwitchFailureShown to clear.
              if (applied) return;
              SettingsState failed = state_;
              failed.killSwitchFailed = true;
              publish(std::move(failed));
            });
}

void SettingsCubit::setAutoConnect(bool on) {
  VpnSettings next = state_.settings;
  next.autoConnect = on;
  changeSwitch(QStringLiteral("auto_connect"), on, next);
}

void SettingsCubit::setNotifications(bool on) {
  VpnSettings next = state_.settings;
  next.notifications = on;
  changeSwitch(QStringLiteral("notifications"), on, next);
}

void SettingsCubit::changeSwitch(const QString& name, bool isOn, VpnSettings next) {
  appLog(QStringLiteral("Settings: %1 -> %2").arg(name, onOff(isOn)));
  analytics_.track(AnalyticsEvent::settingChanged(name, isOn));
  SettingsState shown = state_;
  shown.settings = next;
  publish(std::move(shown));
  // Stored after publishing, so a failed save leaves the screen showing the new value and is only
  // logged.
  if (const Result<> saved = settings_.save(next); !saved) {
    appLog(QStringLiteral("Settings: %1 not stored").arg(name), LogLevel::warning,
           failureText(saved.error()));
  }
}

void SettingsCubit::shareLogs() {
  // The flag set below blocks a second export until the first completes.
  if (state_.isSharingLogs) {
    appLog(QStringLiteral("Settings: share logs tapped again while preparing, ignored"));
    return;
  }
  appLog(QStringLiteral("Settings: share logs tapped"));
  SettingsState next = state_;
  next.isSharingLogs = true;
  // A new export also clears a failure flag that is still up.
  next.shareLogsFailed = false;
  publish(std::move(next));
  startTask(this, QStringLiteral("Settings: share logs"), exportLogs(diagnostics_, analytics_),
            [this](bool failed) {
              // Copies state_ at completion rather than at the tap, so changes made in the
              // meantime are kept.
              SettingsState done = state_;
              done.isSharingLogs = false;
              done.shareLogsFailed = failed;
              publish(std::move(done));
            });
}

void SettingsCubit::shareApp() {
  analytics_.track(AnalyticsEvent::shareApp());
  legal_.openWebsite();
}

void SettingsCubit::killSwitchFailureShown() {
  SettingsState next = state_;
  next.killSwitchFailed = false;
  publish(std::move(next));
}

void SettingsCubit::shareLogsFailureShown() {
  SettingsState next = state_;
  next.shareLogsFailed = false;
  publish(std::move(next));
}

void SettingsCubit::publish(SettingsState next) {
  // closed_ stops late task completions from publishing; an equal state is dropped, so
  // stateChanged fires only on a real change.
  if (closed_ || next == state_) return;
  state_ = std::move(next);
  stateReplaced();
  emit stateChanged();
}
