import QtQuick
import OrvaneVpn

// One promise of the consent screen: an icon and a line in a quiet box.
Rectangle {
    id: point

    property string icon
    property string text

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(iconTile.height, line.implicitHeight) + 28
    radius: 14
    color: Qt.rgba(1, 1, 1, 0.04)
    border.color: Theme.cardBorder
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Rectangle {
        id: iconTile

        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        height: 36
        radius: 10
        color: Qt.rgba(0.2, 0.78, 0.35, 0.14)

        AppIcon {
            anchors.centerIn: parent
            name: point.icon
            size: 20
            color: Theme.accent
        }
    }

    Text {
        id: line

        anchors.left: iconTile.right
        anchors.leftMargin: 14
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: point.text
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 14
        lineHeight: 1.25
        wrapMode: Text.Wrap
    }
}
