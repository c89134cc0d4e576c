import QtQuick
import QtQuick.Controls
import OrvaneVpn

// "/settings": the account, the connection and general switches, and "About", in one list on
// narrow windows and in two columns on wide ones. It draws its holder's state, opens the
// protocol chooser, the rating sheet and the log-out confirmation, and shows the popups the
// holder asks for.
Item {
    id: screen

    readonly property SettingsCubit cubit: SettingsHolders.settings(screen)
    readonly property settingsState settings: cubit.state
    readonly property accountState account: Account.state
    readonly property bool wide: !Router.shellLayout(Window.width, Router.Settings).tabBar
    // The sheet or chooser open now, made fresh for each opening.
    property Popup openPopup: null
    // Kept while another tab is shown.
    property alias contentY: scroller.contentY

    function openProtocolChooser() {
        if (!wide) {
            Router.push("/settings/protocol");
            return;
        }
        // Back on the screen: the "Protocol" row shows the new choice.
        openFresh(protocolPopup, () => screen.cubit.onInit());
    }

    // Each opening gets a new popup, and with it a new holder, gone once it closed.
    function openFresh(component: Component, afterClose) {
        const popup = component.createObject(screen);
        popup.closed.connect(() => {
            afterClose();
            popup.destroy();
        });
        openPopup = popup;
        popup.open();
    }

    Component.onCompleted: cubit.onInit()

    Flickable {
        id: scroller

        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height + 2 * content.y
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Item {
            id: content

            readonly property real columnWidth: screen.wide ? (width - 24) / 2 : width

            width: Math.min(920, scroller.width - (screen.wide ? 64 : 40))
            height: second.y + second.height
            x: (scroller.width - width) / 2
            y: 36

            Text {
                id: title

                objectName: "title"
                text: qsTr("Settings")
                color: Theme.textPrimary
                font.family: Theme.fontFamily
                font.pixelSize: 28
                font.weight: Font.Bold
            }

            Column {
                id: first

                y: title.height + 24
                width: content.columnWidth
                spacing: 24

                SlideInBlock {
                    order: 0
                    width: parent.width

                    SettingsGroup {
                        width: parent.width
                        title: qsTr("Account")

                        SettingsRow {
                            objectName: "logInRow"
                            visible: !screen.account.isSignedIn
                            width: parent.width
                            iconName: "person_outline"
                            text: qsTr("You're not logged in")
                            subtitle: qsTr("Log in to use your account on this device")
                            onClicked: Router.push("/login")
                            trailing: Rectangle {
                                width: pillText.implicitWidth + 28
                                height: 32
                                radius: 16
                                color: "#FFFFFF"

                                Text {
                                    id: pillText

                                    anchors.centerIn: parent
                                    text: qsTr("Log In")
                                    color: "#0B0E15"
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                }
                            }
                        }

                        SettingsRow {
                            objectName: "emailRow"
                            visible: screen.account.isSignedIn
                            width: parent.width
                            actionable: false
                            iconName: "person"
                            text: screen.account.email
                            subtitle: qsTr("Logged in")
                        }
                    }
                }

                SlideInBlock {
                    order: 1
                    width: parent.width

                    SettingsGroup {
                        width: parent.width
                        title: qsTr("Connection")

                        SettingsSwitchRow {
                            objectName: "killSwitchRow"
                            width: parent.width
                            iconName: "shield"
                            text: qsTr("Kill Switch")
                            subtitle: qsTr("Blocks internet if the VPN drops")
                            isOn: screen.settings.killSwitch
                            onSwitched: on => screen.cubit.setKillSwitch(on)
                        }

                        SettingsSwitchRow {
                            objectName: "autoConnectRow"
                            width: parent.width
                            iconName: "bolt"
                            text: qsTr("Auto-connect")
                            subtitle: qsTr("Connects when the app starts")
                            isOn: screen.settings.autoConnect
                            onSwitched: on => screen.cubit.setAutoConnect(on)
                        }

                        SettingsRow {
                            objectName: "protocolRow"
                            width: parent.width
                            iconName: "swap_calls"
                            text: qsTr("Protocol")
                            value: screen.settings.protocolTitle
                            chevron: true
                            onClicked: screen.openProtocolChooser()
                        }
                    }
                }

                SlideInBlock {
                    order: 2
                    width: parent.width

                    SettingsGroup {
                        width: parent.width
                        title: qsTr("General")

                        SettingsSwitchRow {
                            objectName: "notificationsRow"
                            width: parent.width
                            iconName: "notifications_none"
                            text: qsTr("Notifications")
                            isOn: screen.settings.notifications
                            onSwitched: on => screen.cubit.setNotifications(on)
                        }
                    }
                }
            }

            Column {
                id: second

                x: screen.wide ? content.columnWidth + 24 : 0
                y: screen.wide ? first.y : first.y + first.height + 24
                width: content.columnWidth

                SlideInBlock {
                    order: 3
                    width: parent.width
                    spacing: 24

                    SettingsGroup {
                        width: parent.width
                        title: qsTr("About")

                        SettingsRow {
                            objectName: "rateRow"
                            width: parent.width
                            iconName: "star_border"
                            text: qsTr("Rate us")
                            chevron: true
                            onClicked: screen.openFresh(rateSheet, () => {})
                        }

                        SettingsRow {
                            objectName: "shareAppRow"
                            visible: screen.settings.showsShareApp
                            width: parent.width
                            iconName: "ios_share"
                            text: qsTr("Share app")
                            chevron: true
                            onClicked: screen.cubit.shareApp()
                        }

                        SettingsRow {
                            objectName: "agreementRow"
                            width: parent.width
                            iconName: "description"
                            text: qsTr("User Agreement")
                            chevron: true
                            onClicked: Router.push("/agreement")
                        }

                        SettingsRow {
                            objectName: "shareLogsRow"
                            width: parent.width
                            enabled: !screen.settings.isSharingLogs
                            iconName: "bug_report"
                            text: qsTr("Share logs")
                            chevron: !screen.settings.isSharingLogs
                            onClicked: screen.cubit.shareLogs()
                            trailing: BusyIndicator {
                                visible: running
                                running: screen.settings.isSharingLogs
                                width: 24
                                height: 24
                            }
                        }

                        SettingsRow {
                            objectName: "versionRow"
                            visible: screen.settings.appVersion !== ""
                            width: parent.width
                            actionable: false
                            iconName: "info_outline"
                            text: qsTr("Version")
                            value: screen.settings.appVersion
                        }
                    }

                    AppButton {
                        objectName: "logOutButton"
                        visible: screen.account.isSignedIn
                        width: parent.width
                        text: qsTr("Log Out")
                        destructive: true
                        onClicked: logOutPopup.open()
                    }
                }
            }
        }
    }

    LogOutToast {
        id: toast

        objectName: "logOutToast"
    }

    AppPopup {
        id: killSwitchPopup

        objectName: "killSwitchPopup"
        title: qsTr("Kill Switch not applied")
        message: qsTr("The change will apply on your next connection. If your internet stays blocked, connect again or restart the device.")
        iconName: "error_outline"
        buttons: [{ text: qsTr("Close"), primary: false, action: () => killSwitchPopup.close() }]
    }

    AppPopup {
        id: shareLogsPopup

        objectName: "shareLogsPopup"
        title: qsTr("Couldn't share logs")
        message: qsTr("Please try again. If it keeps failing, contact support.")
        iconName: "error_outline"
        buttons: [{ text: qsTr("Close"), primary: false, action: () => shareLogsPopup.close() }]
    }

    AppPopup {
        id: logOutPopup

        objectName: "logOutPopup"
        title: qsTr("Log Out?")
        message: qsTr("The VPN disconnects on this device, and you'll need to log in again to use your account.")
        iconName: "logout"
        buttons: [
            { text: qsTr("Log Out"), destructive: true, action: () => { logOutPopup.close(); Account.startSignOut(); } },
            { text: qsTr("Cancel"), primary: false, action: () => logOutPopup.close() }
        ]
    }

    Component {
        id: protocolPopup

        ProtocolPopup {}
    }

    Component {
        id: rateSheet

        RateAppSheet {}
    }

    Connections {
        target: screen.cubit

        function onStateChanged() {
            if (screen.cubit.state.killSwitchFailed) {
                screen.cubit.killSwitchFailureShown();
                killSwitchPopup.open();
            }
            if (screen.cubit.state.shareLogsFailed) {
                screen.cubit.shareLogsFailureShown();
                shareLogsPopup.open();
            }
        }
    }

    Connections {
        target: Account

        function onSignedOut() {
            toast.show();
        }
    }

    Connections {
        target: Router

        // Back from the protocol chooser's own screen.
        function onLocationChanged() {
            if (Router.location === "/settings")
                screen.cubit.onInit();
        }
    }
}
