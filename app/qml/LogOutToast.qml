import QtQuick
import OrvaneVpn

// "You've been logged out": slides down from the top of the screen and fades in, stays three
// seconds (counted again when shown again) and leaves. It lets taps through to what is under it.
Item {
    id: toast

    property bool shown: false

    function show() {
        shown = true;
        stay.restart();
    }

    width: parent ? parent.width : 0
    height: pill.height + 32

    Timer {
        id: stay

        interval: 3000
        onTriggered: toast.shown = false
    }

    Rectangle {
        id: pill

        objectName: "toastPill"
        anchors.horizontalCenter: parent.horizontalCenter
        y: toast.shown ? 16 : -height
        width: row.implicitWidth + 36
        height: 46
        radius: 23
        color: "#1F2633"
        border.color: Qt.rgba(1, 1, 1, 0.1)
        opacity: toast.shown ? 1 : 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: label.text

        Behavior on y {
            enabled: !Motion.reduced
            NumberAnimation { duration: Theme.medium; easing.type: Easing.OutCubic }
        }
        Behavior on opacity {
            NumberAnimation { duration: Motion.reduced ? 0 : 250 }
        }

        Row {
            id: row

            anchors.centerIn: parent
            spacing: 10

            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "check_circle"
                size: 20
                color: Theme.accent
            }

            Text {
                id: label

                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("You've been logged out")
                color: Theme.textPrimary
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }
        }
    }
}
