import QtQuick
import QtTest
import OrvaneVpn

// The settings screen in the app's real window, over a scripted account, log export and
// tunnel service: every row's effect, the popups, the protocol chooser in both forms, the
// rating sheet and logging out.
TestCase {
    id: test

    name: "SettingsScreen"
    when: windowShown

    property var window

    function shown(name: string): var {
        const loader = findChild(window.contentItem, name);
        verify(loader, name);
        tryVerify(() => loader.item && loader.shown && loader.opacity === 1, 3000, name + " shown");
        return loader.item;
    }

    function screen(): var {
        const item = findChild(shown("shellPage"), "settingsPage");
        verify(item, "settings screen");
        return item;
    }

    function part(name: string): var {
        const item = findChild(screen(), name);
        verify(item, name);
        return item;
    }

    function openSettings(width: int) {
        window.width = width;
        Router.go("/home");
        Router.go("/settings");
        tryCompare(screen(), "visible", true);
        waitForRendering(window.contentItem);
    }

    function initTestCase() {
        Motion.reduced = true;
        const main = Qt.createComponent("qrc:/OrvaneVpn/Main.qml");
        verify(main.status === Component.Ready, main.errorString());
        window = main.createObject(null, {width: 1000, height: 1400});
        verify(window);
        tryCompare(Router, "location", "/home", 10000);
    }

    function cleanupTestCase() {
        window.destroy();
    }

    function init() {
        settingsApp.refuseKillSwitch("");
        settingsApp.diagnostics.release();
        settingsApp.diagnostics.setFailing(false);
        openSettings(1000);
    }

    function test_eachSwitchShowsAndStoresItsSetting_data() {
        return [
            {tag: "kill switch", row: "killSwitchRow", key: "kill_switch"},
            {tag: "auto-connect", row: "autoConnectRow", key: "auto_connect"},
            {tag: "notifications", row: "notificationsRow", key: "notifications"},
        ];
    }
    function test_eachSwitchShowsAndStoresItsSetting(data) {
        const row = part(data.row);
        const was = row.isOn;
        mouseClick(row);
        compare(row.isOn, !was, "a tap");
        compare(settingsApp.storedSwitch(data.key), !was);
        row.forceActiveFocus();
        keyClick(Qt.Key_Space);
        compare(row.isOn, was, "Space");
        keyClick(Qt.Key_Return);
        compare(row.isOn, !was, "Enter");
        compare(settingsApp.storedSwitch(data.key), !was);
        // Put back for the next case.
        mouseClick(row);
    }

    function test_aRefusedKillSwitchShowsThePopupAndStaysOn() {
        const row = part("killSwitchRow");
        if (row.isOn)
            mouseClick(row);
        settingsApp.refuseKillSwitch("no tunnel to guard");
        mouseClick(row);
        const popup = findChild(screen(), "killSwitchPopup");
        tryCompare(popup, "opened", true);
        compare(popup.title, "Kill Switch not applied");
        compare(popup.message, "The change will apply on your next connection. If your internet stays blocked, connect again or restart the device.");
        verify(row.isOn);
        verify(settingsApp.storedSwitch("kill_switch"));
        keyClick(Qt.Key_Escape);
        tryCompare(popup, "visible", false);
        // Shown once: the next change that is applied shows nothing.
        settingsApp.refuseKillSwitch("");
        mouseClick(row);
        wait(50);
        verify(!popup.visible);
    }

    function test_shareLogsRunsOneExportAtATime() {
        const row = part("shareLogsRow");
        const before = settingsApp.diagnostics.exports;
        settingsApp.diagnostics.hold();
        mouseClick(row);
        compare(settingsApp.diagnostics.exports, before + 1);
        verify(!row.enabled, "inactive while exporting");
        mouseClick(row);
        compare(settingsApp.diagnostics.exports, before + 1);
        settingsApp.diagnostics.release();
        tryCompare(row, "enabled", true);
        verify(!findChild(screen(), "shareLogsPopup").visible);
    }

    function test_aFailedExportShowsThePopupAndTheRowWorksAgain() {
        settingsApp.diagnostics.setFailing(true);
        const row = part("shareLogsRow");
        mouseClick(row);
        const popup = findChild(screen(), "shareLogsPopup");
        tryCompare(popup, "opened", true);
        compare(popup.title, "Couldn't share logs");
        compare(popup.message, "Please try again. If it keeps failing, contact support.");
        verify(row.enabled);
        mouseClick(findChild(popup.contentItem, "popupButtonClose"));
        tryCompare(popup, "visible", false);
    }

    function test_theProtocolChooserIsAPopupOnWideWindows() {
        const row = part("protocolRow");
        mouseClick(row);
        const popup = screen().openPopup;
        verify(popup, "chooser");
        tryCompare(popup, "opened", true);
        compare(popup.title, "Protocol");
        compare(popup.message, "Choose how your device connects to Orvane VPN servers.");
        const option = findChild(popup.contentItem, "protocolOption_wireGuard");
        mouseClick(option);
        verify(option.selected);
        verify(!findChild(popup.contentItem, "protocolOption_automatic").selected);
        compare(settingsApp.storedProtocol(), "wireGuard");
        mouseClick(findChild(popup.contentItem, "popupButtonDone"));
        tryVerify(() => screen().openPopup === null, 2000, "closed");
        compare(findChild(row, "rowValue").text, "WireGuard");
    }

    function test_escapeClosesTheProtocolPopup() {
        mouseClick(part("protocolRow"));
        const popup = screen().openPopup;
        tryCompare(popup, "opened", true);
        keyClick(Qt.Key_Escape);
        tryVerify(() => screen().openPopup === null, 2000, "closed");
    }

    function test_theProtocolChooserIsAScreenOnNarrowWindows() {
        openSettings(600);
        const row = part("protocolRow");
        mouseClick(row);
        compare(Router.location, "/settings/protocol");
        const chooser = shown("protocolPage");
        compare(findChild(chooser, "title").text, "Protocol");
        const option = findChild(chooser, "protocolOption_openVpn");
        option.forceActiveFocus();
        keyClick(Qt.Key_Space);
        verify(option.selected);
        compare(settingsApp.storedProtocol(), "openVpn");
        mouseClick(findChild(chooser, "backButton"));
        compare(Router.location, "/settings");
        tryCompare(findChild(row, "rowValue"), "text", "OpenVPN");

        // Escape goes back too.
        row.forceActiveFocus();
        keyClick(Qt.Key_Return);
        shown("protocolPage");
        keyClick(Qt.Key_Escape);
        compare(Router.location, "/settings");
    }

    function test_twoColumnsOnWideWindowsOneListOnNarrowOnes_data() {
        return [{tag: "600", width: 600, columns: 1}, {tag: "719", width: 719, columns: 1},
                {tag: "720", width: 720, columns: 2}, {tag: "1200", width: 1200, columns: 2}];
    }
    function test_twoColumnsOnWideWindowsOneListOnNarrowOnes(data) {
        openSettings(data.width);
        const left = part("killSwitchRow").mapToItem(screen(), 0, 0);
        const right = part("rateRow").mapToItem(screen(), 0, 0);
        const notifications = part("notificationsRow").mapToItem(screen(), 0, 0);
        if (data.columns === 2) {
            verify(right.x > left.x + part("killSwitchRow").width, "About beside");
            verify(right.y < notifications.y);
        } else {
            compare(right.x, left.x);
            verify(right.y > notifications.y, "About below");
        }
        verify(part("killSwitchRow").width <= 920);
    }

    function test_theRatingSheet() {
        mouseClick(part("rateRow"));
        const sheet = screen().openPopup;
        tryCompare(sheet, "opened", true);
        compare(findChild(sheet.contentItem, "sheetTitle").text, "Enjoying Orvane VPN?");
        compare(findChild(sheet.contentItem, "sheetText").text, "Tap a star to rate it.");
        const submit = findChild(sheet.contentItem, "submitButton");
        verify(!submit.enabled, "no star yet");
        const names = [];
        for (let n = 1; n <= 5; ++n)
            names.push(findChild(sheet.contentItem, "star" + n).Accessible.name);
        compare(names, ["1 star", "2 stars", "3 stars", "4 stars", "5 stars"]);
        mouseClick(findChild(sheet.contentItem, "star3"));
        compare(sheet.rating.stars, 3);
        verify(submit.enabled);
        mouseClick(submit);
        compare(findChild(sheet.contentItem, "sheetTitle").text, "Thank you!");
        compare(findChild(sheet.contentItem, "sheetText").text, "Your feedback helps us improve.");
        tryVerify(() => screen().openPopup === null, 4000, "closes by itself");

        // A fresh sheet starts again; "Not now" and Escape close it.
        mouseClick(part("rateRow"));
        const again = screen().openPopup;
        tryCompare(again, "opened", true);
        compare(again.rating.stars, 0);
        mouseClick(findChild(again.contentItem, "notNowButton"));
        tryVerify(() => screen().openPopup === null, 2000, "Not now");
        mouseClick(part("rateRow"));
        tryCompare(screen().openPopup, "opened", true);
        keyClick(Qt.Key_Escape);
        tryVerify(() => screen().openPopup === null, 2000, "Escape");
    }

    function test_theAboutRows() {
        mouseClick(part("agreementRow"));
        compare(Router.location, "/agreement");
        Router.back("/settings");
        compare(Router.location, "/settings");
        compare(findChild(part("versionRow"), "rowValue").text, settingsApp.version);
        verify(part("versionRow").visible);
        verify(part("shareAppRow").visible);
    }

    function test_signedOutTheAccountRowOpensLogIn() {
        const row = part("logInRow");
        tryCompare(row, "visible", true);
        verify(!part("emailRow").visible);
        verify(!part("logOutButton").visible);
        row.forceActiveFocus();
        keyClick(Qt.Key_Return);
        compare(Router.location, "/login");
        Router.back("/settings");
    }

    function test_loggingOut() {
        settingsApp.session.signInAs("ann@example.com");
        const email = part("emailRow");
        tryCompare(email, "visible", true);
        compare(email.text, "ann@example.com");
        verify(!part("logInRow").visible);
        const button = part("logOutButton");
        verify(button.visible);
        const popup = findChild(screen(), "logOutPopup");

        mouseClick(button);
        tryCompare(popup, "opened", true);
        compare(popup.title, "Log Out?");
        mouseClick(findChild(popup.contentItem, "popupButtonCancel"));
        tryCompare(popup, "visible", false);
        verify(email.visible, "Cancel keeps the account");

        button.forceActiveFocus();
        keyClick(Qt.Key_Return);
        tryCompare(popup, "opened", true);
        mouseClick(findChild(popup.contentItem, "popupButtonLog Out"));
        tryCompare(email, "visible", false);
        verify(!button.visible);
        verify(part("logInRow").visible);
        const toast = findChild(screen(), "logOutToast");
        tryCompare(toast, "shown", true);
        mouseClick(findChild(toast, "toastPill"));
        verify(toast.shown, "taps go through it");

        // A second log-out counts the three seconds again.
        wait(2000);
        settingsApp.session.signInAs("ann@example.com");
        Account.startSignOut();
        tryCompare(email, "visible", false);
        wait(1500);
        verify(toast.shown, "still shown 3.5 s after the first");
        tryCompare(toast, "shown", false, 3000);
    }

    function test_everyRowIsReachableWithTab() {
        settingsApp.session.signInAs("ann@example.com");
        tryVerify(() => part("logOutButton").visible, 2000, "signed in");
        part("killSwitchRow").forceActiveFocus();
        const reached = [];
        for (let i = 0; i < 12; ++i) {
            reached.push(window.activeFocusItem.objectName);
            keyClick(Qt.Key_Tab);
        }
        for (const name of ["killSwitchRow", "autoConnectRow", "protocolRow", "notificationsRow", "rateRow",
                            "shareAppRow", "agreementRow", "shareLogsRow", "logOutButton"])
            verify(reached.indexOf(name) >= 0, name + " in " + reached);
        verify(reached.indexOf("emailRow") < 0, "the e-mail row does nothing");
        Account.startSignOut();
        tryVerify(() => part("logInRow").visible, 2000, "signed out");
        part("logInRow").forceActiveFocus();
        keyClick(Qt.Key_Tab);
        compare(window.activeFocusItem.objectName, "killSwitchRow");
    }
}
