pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The rating sheet, rising from the bottom with a holder of its own: five stars, "Submit" once
// one is chosen, "Not now"; after sending it thanks the user and closes by itself.
Popup {
    id: sheet

    readonly property RateAppCubit cubit: SettingsHolders.rateApp(sheet)
    readonly property rateAppState rating: cubit.state

    objectName: "rateSheet"
    parent: Overlay.overlay
    width: Math.min(parent ? parent.width : 480, 480)
    x: ((parent ? parent.width : width) - width) / 2
    y: (parent ? parent.height : height) - height
    modal: true
    focus: true
    padding: 28
    bottomPadding: 32
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onOpened: {
        Router.popups.opened(sheet);
        stars.itemAt(0).forceActiveFocus();
    }
    onClosed: Router.popups.closed(sheet)
    Component.onDestruction: if (sheet.opened) Router.popups.removed(sheet)

    Overlay.modal: Rectangle {
        color: Qt.rgba(0.01, 0.02, 0.04, 0.62)
    }

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent.height; duration: Motion.reduced ? 0 : 320; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "y"; to: sheet.parent.height; duration: Motion.reduced ? 0 : 220; easing.type: Easing.InCubic }
    }

    background: Rectangle {
        color: "#171C27"
        radius: 24
        border.color: Qt.rgba(1, 1, 1, 0.08)

        // Squares off the bottom corners against the window's edge.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 24
            color: parent.color
        }

        Rectangle {
            width: 40
            height: 4
            radius: 2
            y: 10
            anchors.horizontalCenter: parent.horizontalCenter
            color: Qt.rgba(1, 1, 1, 0.18)
        }
    }

    Timer {
        id: goodbye

        interval: 1500
        running: sheet.rating.isSubmitted
        onTriggered: sheet.close()
    }

    Column {
        width: sheet.availableWidth
        spacing: 0

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: sheet.rating.isSubmitted ? "favorite" : "star"
            size: 40
            color: sheet.rating.isSubmitted ? Theme.danger : "#FFCC4D"
        }

        Item { width: 1; height: 12 }

        Text {
            objectName: "sheetTitle"
            width: parent.width
            text: sheet.rating.isSubmitted ? qsTr("Thank you!") : qsTr("Enjoying Orvane VPN?")
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 21
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
        }

        Item { width: 1; height: 8 }

        Text {
            objectName: "sheetText"
            width: parent.width
            text: sheet.rating.isSubmitted ? qsTr("Your feedback helps us improve.") : qsTr("Tap a star to rate it.")
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 15
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        Column {
            visible: !sheet.rating.isSubmitted
            width: parent.width
            topPadding: 22
            spacing: 0

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6

                Repeater {
                    id: stars

                    model: 5

                    delegate: AbstractButton {
                        id: star

                        required property int index
                        readonly property int count: index + 1

                        objectName: "star" + count
                        width: 48
                        height: 48
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: count === 1 ? qsTr("1 star") : qsTr("%1 stars").arg(count)
                        Keys.onReturnPressed: star.clicked()
                        Keys.onEnterPressed: star.clicked()
                        onClicked: sheet.cubit.starsChanged(count)
                        scale: pressed ? 0.9 : 1

                        Behavior on scale { NumberAnimation { duration: 120 } }

                        background: Rectangle {
                            radius: 12
                            color: star.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                            border.width: star.visualFocus ? 2 : 0
                            border.color: Theme.focusRing
                        }
                        contentItem: AppIcon {
                            name: star.count <= sheet.rating.stars ? "star" : "star_border"
                            size: 36
                            color: star.count <= sheet.rating.stars ? "#FFCC4D" : Theme.textDim
                        }
                    }
                }
            }

            Item { width: 1; height: 24 }

            AppButton {
                objectName: "submitButton"
                width: parent.width
                text: qsTr("Submit")
                primary: true
                enabled: sheet.rating.canSubmit
                opacity: enabled ? 1 : 0.45
                onClicked: sheet.cubit.submit()
            }

            Item { width: 1; height: 10 }

            AppButton {
                objectName: "notNowButton"
                width: parent.width
                text: qsTr("Not now")
                onClicked: sheet.close()
            }
        }
    }
}
