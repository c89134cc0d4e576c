import QtQuick
import OrvaneVpn

// The connection at the foot of the sidebar; a tap goes to Home. Collapsed: only the dot.
// Expanded: the location (or the fastest badge) and, under it, the dot and status text.
Item {
    id: status

    property bool expanded: true

    signal tapped

    implicitHeight: expanded ? 64 : 48
    scale: tapArea.pressed ? 0.98 : 1
    Accessible.role: Accessible.Button
    Accessible.name: Home.state.statusText
    Accessible.onPressAction: status.tapped()
    Behavior on scale { NumberAnimation { duration: 120 } }

    Rectangle {
        anchors.fill: parent
        radius: 16
        visible: status.expanded
        color: tapArea.containsMouse ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(1, 1, 1, 0.04)
        border.color: Qt.rgba(1, 1, 1, 0.06)
    }

    component Dot: Item {
        property real size: 8

        width: size
        height: size

        Rectangle {
            anchors.centerIn: parent
            width: parent.size * 2.2
            height: width
            radius: width / 2
            color: Home.state.statusColor
            opacity: 0.22
            Behavior on color { ColorAnimation { duration: 300 } }
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Home.state.statusColor
            Behavior on color { ColorAnimation { duration: 300 } }
        }
    }

    Dot {
        visible: !status.expanded
        size: 10
        anchors.centerIn: parent
    }

    Row {
        visible: status.expanded
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Item {
            id: badge

            width: 34
            height: 34
            anchors.verticalCenter: parent.verticalCenter

            FastestIcon {
                visible: Home.state.fastest
                size: 34
            }

            Flag {
                visible: !Home.state.fastest
                countryCode: Home.state.countryCode
                size: 34
            }
        }

        Column {
            width: parent.width - badge.width - parent.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Text {
                width: parent.width
                text: Home.state.locationTitle
                color: Theme.textPrimary
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }

            Row {
                spacing: 7

                Dot {
                    anchors.verticalCenter: parent.verticalCenter
                }

                Text {
                    objectName: "sidebarStatusText"
                    text: Home.state.statusText
                    color: Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
        }
    }

    MouseArea {
        id: tapArea

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: status.tapped()
    }
}
