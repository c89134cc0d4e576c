pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The shared modal popup: a centred card with an optional icon, the title, an optional
// message, optional extra content and a row of buttons. The screen behind is dimmed while
// it opens; the card fades in and grows from 92 % with a slight overshoot.
Popup {
    id: popup

    property string title
    property string message
    property string iconName
    property color iconColour: Theme.danger
    // Each entry: { text: string, primary: bool, destructive: bool, action: function }.
    property var buttons: []
    // Shown under the message, when given.
    property Component extra: null
    // What `extra` made, once it is made.
    property Item extraItem: null

    anchors.centerIn: Overlay.overlay
    width: 316
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // The diagnostics log each popup's opening and closing.
    onOpened: Router.popups.opened(popup)
    onClosed: Router.popups.closed(popup)
    Component.onDestruction: if (popup.opened) Router.popups.removed(popup)

    Overlay.modal: Rectangle {
        color: Qt.rgba(0.01, 0.02, 0.04, 0.62)
        Behavior on opacity { NumberAnimation { duration: 180 } }
    }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 220; easing.type: Easing.OutCubic }
            NumberAnimation { property: "scale"; from: 0.92; to: 1; duration: 320; easing.type: Easing.OutBack; easing.overshoot: 1.2 }
        }
    }
    exit: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 180; easing.type: Easing.InCubic }
            NumberAnimation { property: "scale"; from: 1; to: 0.92; duration: 180; easing.type: Easing.InCubic }
        }
    }

    background: Rectangle {
        radius: 22
        color: "#171C27"
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }

    contentItem: Column {
        spacing: 0

        Rectangle {
            visible: popup.iconName !== ""
            width: 52
            height: 52
            radius: 26
            anchors.horizontalCenter: parent.horizontalCenter
            color: Qt.rgba(popup.iconColour.r, popup.iconColour.g, popup.iconColour.b, 0.14)

            AppIcon {
                anchors.centerIn: parent
                name: popup.iconName
                size: 28
                color: popup.iconColour
            }
        }

        Item { width: 1; height: popup.iconName !== "" ? 16 : 0 }

        Text {
            width: parent.width
            text: popup.title
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 19
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        Item { width: 1; height: popup.message !== "" ? 10 : 0 }

        Text {
            objectName: "popupMessage"
            visible: popup.message !== ""
            width: parent.width
            text: popup.message
            color: "#B4B6BE"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            lineHeight: 1.3
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        BoundLoader {
            width: parent.width
            sourceComponent: popup.extra
            onItemChanged: popup.extraItem = item
        }

        Item { width: 1; height: popup.buttons.length > 0 ? 22 : 0 }

        Column {
            width: parent.width
            spacing: 10

            Repeater {
                model: popup.buttons

                delegate: AppButton {
                    required property var modelData

                    width: parent.width
                    text: modelData.text
                    objectName: "popupButton" + modelData.text
                    primary: modelData.primary === true
                    destructive: modelData.destructive === true
                    onClicked: modelData.action()
                }
            }
        }
    }
}
