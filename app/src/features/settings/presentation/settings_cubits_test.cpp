/*
 * Tests the three settings holders against scripted repositories and a recording analytics
 * tracker. For the settings cubit it covers loading, switches, applying the kill switch, log
 * export, the website and behaviour after close or destruction. It also covers the protocol
 * chooser's selection and options, and the rating sheet's star range and single send. The fixtures
 * are shared members that init resets before each test, and the QTRY_ macros spin the event loop
 * until asynchronous outcomes arrive.
 */
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "features/settings/presentation/protocol_cubit.h"
#include "features/settings/presentation/rate_app_cubit.h"
#include "features/settings/presentation/settings_cubit.h"
#include "testing/log_catcher.h"
#include "testing/scripted_diagnostics_repository.h"
#include "testing/scripted_repositories.h"
#include "testing/scripted_session_repository.h"

namespace {

// Builds an expected event in the form the tracker records: a name plus parameters.
AnalyticsEvent tracked(const char* name, QVariantMap params = {}) {
  return {QString::fromLatin1(name), std::move(params)};
}

// Counts reads so a test can tell whether onInit asked for the version again.
class FixedAppInfo final : public AppInfoRepository {
 public:
  QString text = u"2.4.0 (118)"_qs;
  int reads = 0;
  QString version() override {
    ++reads;
    return text;
  }
};

using SwitchSetter = std::function<void(SettingsCubit&, bool)>;
using SwitchReader = std::function<bool(const VpnSettings&)>;

}  // namespace

// Registers the std::function aliases so that data-driven tests can pass them as QTest columns.
Q_DECLARE_METATYPE(SwitchSetter)
Q_DECLARE_METATYPE(SwitchReader)

class SettingsCubitsTest : public QObject {
  Q_OBJECT

  FixedSettings settings_;
  ScriptedVpnRepository vpn_;
  // Held by pointer so that init can build a new one for each test instead of resetting it.
  std::unique_ptr<ScriptedDiagnosticsRepository> diagnostics_;
  FixedAppInfo appInfo_;
  CountingLegalLinks legal_;
  RecordingTracker tracker_;

  // Every holder made here has already run onInit, so its state starts loaded.
  std::unique_ptr<SettingsCubit> settingsCubit() {
    auto cubit =
        std::make_unique<SettingsCubit>(settings_, vpn_, *diagnostics_, appInfo_, legal_, tracker_);
    cubit->onInit();
    return cubit;
  }

 private slots:
  void init() {
    settings_ = FixedSettings();
    // A protocol other than the default lets the tests see that a switch change leaves the stored
    // protocol alone.
    settings_.settings = VpnSettings{.protocol = VpnProtocol::ikev2};
    vpn_.killSwitchWishes.clear();
    vpn_.killSwitchFailure.reset();
    // Unheld by default; two tests hold the answer and release it with answerKillSwitch.
    vpn_.killSwitchHeld = false;
    diagnostics_ = std::make_unique<ScriptedDiagnosticsRepository>();
    appInfo_ = FixedAppInfo();
    tracker_.events.clear();
  }

  void initLoadsTheSettingsAndTheVersionOnce() {
    settings_.settings.autoConnect = true;
    const auto cubit = settingsCubit();
    QVERIFY(cubit->state().isLoaded);
    QCOMPARE(cubit->state().settings, settings_.settings);
    QCOMPARE(cubit->state().protocolTitle(), u"IKEv2"_qs);
    QCOMPARE(cubit->state().appVersion, u"2.4.0 (118)"_qs);
    QVERIFY(cubit->state().showsShareApp);

    // Back from the protocol chooser: the new protocol shows, the version is not read again.
    settings_.settings.protocol = VpnProtocol::openVpn;
    cubit->onInit();
    QCOMPARE(cubit->state().protocolTitle(), u"OpenVPN"_qs);
    // One read in total: the second onInit found the version already known.
    QCOMPARE(appInfo_.reads, 1);
  }

  void anUnknownVersionIsAskedForAgain() {
    appInfo_.text.clear();
    const auto cubit = settingsCubit();
    // An empty version stays empty, and because it is empty the next onInit reads it again.
    QCOMPARE(cubit->state().appVersion, QString());
    appInfo_.text = u"2.4.0 (118)"_qs;
    cubit->onInit();
    QCOMPARE(cubit->state().appVersion, u"2.4.0 (118)"_qs);
  }

  void eachSwitchLogsTracksShowsAndStores_data() {
    QTest::addColumn<SwitchSetter>("set");
    QTest::addColumn<SwitchReader>("read");
    QTest::addColumn<QString>("name");
    QTest::newRow("kill switch") << SwitchSetter([](SettingsCubit& c, bool on) {
      c.setKillSwitch(on);
    }) << SwitchReader([](const VpnSettings& s) { return s.killSwitch; })
                                 << u"kill_switch"_qs;
    QTest::newRow("auto-connect") << SwitchSetter([](SettingsCubit& c, bool on) {
      c.setAutoConnect(on);
    }) << SwitchReader([](const VpnSettings& s) { return s.autoConnect; })
                                  << u"auto_connect"_qs;
    QTest::newRow("notifications")
        << SwitchSetter([](SettingsCubit& c, bool on) { c.setNotifications(on); })
        << SwitchReader([](const VpnSettings& s) { return s.notifications; })
        << u"notifications"_qs;
  }
  void eachSwitchLogsTracksShowsAndStores() {
    QFETCH(SwitchSetter, set);
    QFETCH(SwitchReader, read);
    QFETCH(QString, name);
    LogCatcher log;
    const auto cubit = settingsCubit();
    // On and then off, so both directions are logged, tracked, shown and stored.
    for (const bool on : {true, false}) {
      set(*cubit, on);
      const QString value = on ? u"true"_qs : u"false"_qs;
      QCOMPARE(read(cubit->state().settings), on);
      QCOMPARE(read(settings_.settings), on);
      // Exactly one line with this text for each change.
      QCOMPARE(log.count(u"Settings: %1 -> %2"_qs.arg(name, value)), 1);
      QCOMPARE(tracker_.events.last(),
               tracked("setting_changed", {{"setting", name}, {"is_on", on}}));
    }
    // One switch changes one field: the protocol chosen elsewhere stays.
    QCOMPARE(settings_.settings.protocol, VpnProtocol::ikev2);
    // Two saves, one for each change; the holder's initial load stores nothing.
    QCOMPARE(settings_.saves, 2);
  }

  void theKillSwitchIsAppliedNow() {
    const auto cubit = settingsCubit();
    cubit->setKillSwitch(true);
    cubit->setKillSwitch(false);
    // QTRY because the applications complete asynchronously; the wishes arrive in the order of the
    // calls.
    QTRY_COMPARE(vpn_.killSwitchWishes, (QList<bool>{true, false}));
    QVERIFY(!cubit->state().killSwitchFailed);
  }

  void aRefusedKillSwitchKeepsTheStoredValueAndRaisesTheFlagOnce() {
    LogCatcher log;
    // A scripted refusal makes applyKillSwitch fail, so the coroutine answers false.
    vpn_.killSwitchFailure = PlatformFailure{u"kill switch arm: no tunnel"_qs, {}};
    const auto cubit = settingsCubit();
    cubit->setKillSwitch(true);
    QTRY_VERIFY(cubit->state().killSwitchFailed);
    // The refusal turns nothing off: both the shown value and the stored value remain on.
    QVERIFY(cubit->state().settings.killSwitch);
    QVERIFY(settings_.settings.killSwitch);
    // log.count matches lines that contain the text; the next check pins the full line, ending
    // with the failure text.
    QCOMPARE(log.count(u"APD-1453: kill switch true not applied now: "_qs), 1);
    QVERIFY(log.lines()
                .filter(u"APD-1453"_qs)
                .first()
                .endsWith(u"APD-1453: kill switch true not applied now: "_qs +
                          failureText(*vpn_.killSwitchFailure)));
    // Clearing the flag changes nothing else.
    cubit->killSwitchFailureShown();
    QVERIFY(!cubit->state().killSwitchFailed);
    QVERIFY(cubit->state().settings.killSwitch);
  }

  void shareLogsTwiceRunsOneExport() {
    LogCatcher log;
    // hold keeps the export pending, so the second tap arrives while isSharingLogs is still true.
    diagnostics_->hold();
    const auto cubit = settingsCubit();
    cubit->shareLogs();
    QVERIFY(cubit->state().isSharingLogs);
    cubit->shareLogs();
    // The second tap started no export.
    QCOMPARE(diagnostics_->exports(), 1);
    QCOMPARE(log.count(u"Settings: share logs tapped"_qs), 2);  // the second line says more
    QCOMPARE(log.count(u"Settings: share logs tapped again while preparing, ignored"_qs), 1);
    diagnostics_->release();
    QTRY_VERIFY(!cubit->state().isSharingLogs);
    QVERIFY(!cubit->state().shareLogsFailed);
    // One event from the single export, carrying the outcome name the scripted repository gives.
    QCOMPARE(tracker_.events, QList{tracked("share_logs", {{"result", "savedToDownloads"}})});
    // Done: the row works again.
    cubit->shareLogs();
    QTRY_COMPARE(diagnostics_->exports(), 2);
  }

  void aFailedExportRaisesTheFlagAndReportsItsReason() {
    // With failing set the export returns an error, so exportLogs answers true and the reason is
    // reported instead of an outcome.
    diagnostics_->setFailing(true);
    const auto cubit = settingsCubit();
    cubit->shareLogs();
    QTRY_VERIFY(cubit->state().shareLogsFailed);
    QVERIFY(!cubit->state().isSharingLogs);
    QCOMPARE(tracker_.events, QList{tracked("share_logs", {{"result", "not_found"}})});
    cubit->shareLogsFailureShown();
    QVERIFY(!cubit->state().shareLogsFailed);
    // A new export clears a flag still up at once.
    diagnostics_->hold();
    // shareLogs clears the failure flag before the new export ends, so shareLogsFailureShown finds
    // nothing to change and the export stays in progress.
    cubit->shareLogs();
    cubit->shareLogsFailureShown();
    QVERIFY(cubit->state().isSharingLogs);
    diagnostics_->release();
  }

  void shareAppReportsThenOpensTheWebsite() {
    // Taken before the action, since init does not reset the legal links fixture and its count
    // carries across tests.
    const int opened = legal_.websiteOpened;
    const auto cubit = settingsCubit();
    cubit->shareApp();
    QCOMPARE(tracker_.events, QList{tracked("share_app")});
    QCOMPARE(legal_.websiteOpened, opened + 1);
  }

  void aClosedHolderPublishesNothingLate() {
    LogCatcher log;
    // Both asynchronous results are held and set to fail, so each would publish a flag if the
    // holder were still open.
    vpn_.killSwitchHeld = true;
    vpn_.killSwitchFailure = PlatformFailure{u"no tunnel"_qs, {}};
    diagnostics_->hold();
    diagnostics_->setFailing(true);
    const auto cubit = settingsCubit();
    cubit->setKillSwitch(false);
    cubit->shareLogs();
    // A snapshot taken after the taps, so only a late publish could change it.
    const SettingsState before = cubit->state();
    QSignalSpy published(cubit.get(), &SettingsCubit::stateChanged);
    // Closed before either answer arrives.
    cubit->close();
    vpn_.answerKillSwitch();
    diagnostics_->release();
    // The outcomes are still logged and reported, only not shown.
    QTRY_COMPARE(log.count(u"APD-1453: kill switch false not applied now"_qs), 1);
    QTRY_COMPARE(tracker_.names().count(u"share_logs"_qs), 1);
    // No stateChanged after close, and the state still equals the snapshot.
    QCOMPARE(published.count(), 0);
    QCOMPARE(cubit->state(), before);
  }

  void aDestroyedHolderLeavesItsWorkEndingUnheard() {
    LogCatcher log;
    vpn_.killSwitchHeld = true;
    vpn_.killSwitchFailure = PlatformFailure{u"no tunnel"_qs, {}};
    diagnostics_->hold();
    // Here the holder is destroyed rather than closed while both tasks are pending.
    auto cubit = settingsCubit();
    cubit->setKillSwitch(true);
    cubit->shareLogs();
    cubit.reset();
    vpn_.answerKillSwitch();
    diagnostics_->release();
    // The outcomes are still logged and reported after the holder is gone.
    QTRY_COMPARE(log.count(u"APD-1453: kill switch true not applied now"_qs), 1);
    QTRY_COMPARE(tracker_.names().count(u"share_logs"_qs), 1);
  }

  void selectingAProtocolShowsReportsAndStoresIt() {
    // A kill switch that is already on checks that storing the protocol keeps the other stored
    // fields.
    settings_.settings.killSwitch = true;
    ProtocolCubit chooser(settings_, tracker_);
    chooser.onInit();
    QCOMPARE(chooser.state().selected, VpnProtocol::ikev2);
    chooser.select(u"wireGuard"_qs);
    QCOMPARE(chooser.state().selected, VpnProtocol::wireGuard);
    QCOMPARE(tracker_.events, QList{tracked("protocol_changed", {{"protocol", "wireGuard"}})});
    QCOMPARE(settings_.settings,
             (VpnSettings{.killSwitch = true, .protocol = VpnProtocol::wireGuard}));
    // Exactly one save, from the selection.
    QCOMPARE(settings_.saves, 1);
  }

  void theSelectedProtocolOrAnUnknownNameChangesNothing_data() {
    QTest::addColumn<QString>("name");
    // ikev2 is the stored protocol, so selecting it changes nothing.
    QTest::newRow("selected") << u"ikev2"_qs;
    QTest::newRow("unknown") << u"pptp"_qs;
    // A title is not accepted as a name.
    QTest::newRow("title, not name") << u"IKEv2"_qs;
  }
  void theSelectedProtocolOrAnUnknownNameChangesNothing() {
    QFETCH(QString, name);
    ProtocolCubit chooser(settings_, tracker_);
    chooser.onInit();
    QSignalSpy published(&chooser, &ProtocolCubit::stateChanged);
    chooser.select(name);
    // In every row nothing is published, tracked or stored.
    QCOMPARE(published.count(), 0);
    QCOMPARE(tracker_.events.size(), 0);
    QCOMPARE(settings_.saves, 0);
  }

  void theChooserListsEveryProtocolInOrder() {
    QStringList lines;
    for (const QVariant& option : ProtocolCubit::options()) {
      const QVariantMap map = option.toMap();
      lines.append(map[u"name"_qs].toString() + u" | "_qs + map[u"title"_qs].toString() +
                   u" | "_qs + map[u"subtitle"_qs].toString());
    }
    // Pins the exact order and texts of the options.
    QCOMPARE(lines, (QStringList{
                        u"automatic | Automatic | Picks the best protocol for your network"_qs,
                        u"wireGuard | WireGuard | Fast and modern. Recommended"_qs,
                        u"ikev2 | IKEv2 | Stable on mobile networks"_qs,
                        u"openVpn | OpenVPN | Works on restricted networks"_qs,
                    }));
  }

  void starsOutsideOneToFiveAreIgnored_data() {
    QTest::addColumn<int>("stars");
    QTest::addColumn<int>("kept");
    // Out-of-range values keep the 3 set first; the bounds 1 and 5 are taken.
    QTest::newRow("0") << 0 << 3;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("5") << 5 << 5;
    QTest::newRow("6") << 6 << 3;
    QTest::newRow("-1") << -1 << 3;
  }
  void starsOutsideOneToFiveAreIgnored() {
    QFETCH(int, stars);
    RateAppCubit rating(tracker_);
    rating.starsChanged(3);
    rating.starsChanged(stars);
    QTEST(rating.state().stars, "kept");
  }

  void aRatingIsSentOnceAndOnlyWithAStar() {
    RateAppCubit rating(tracker_);
    // Without a star, canSubmit is false, so nothing is sent.
    rating.submit();
    QVERIFY(!rating.state().isSubmitted);
    QVERIFY(tracker_.events.isEmpty());

    rating.starsChanged(4);
    rating.submit();
    // isSubmitted refuses the second submit, so only one event is recorded.
    rating.submit();
    QVERIFY(rating.state().isSubmitted);
    QCOMPARE(tracker_.events, QList{tracked("rate_us_submit", {{"stars", 4}})});

    // Once sent, the stars stay.
    rating.starsChanged(2);
    QCOMPARE(rating.state().stars, 4);
  }
};

// Uses a QCoreApplication, so the event loop that QTRY and the coroutines need exists without a
// GUI.
QTEST_GUILESS_MAIN(SettingsCubitsTest)
#include "settings_cubits_test.moc"
