import QtQuick
import QtQuick.Controls
import OrvaneVpn

// A text link of a sign-in screen.
AbstractButton {
    id: link

    property bool underlined: false
    property int pixelSize: 14

    implicitWidth: contentItem.implicitWidth
    implicitHeight: contentItem.implicitHeight + 8
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Link
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: link.text
        color: link.hovered ? "#FFFFFF" : (link.underlined ? Theme.textSecondary : Theme.accent)
        font.family: Theme.fontFamily
        font.pixelSize: link.pixelSize
        font.weight: link.underlined ? Font.Normal : Font.DemiBold
        font.underline: link.underlined
        verticalAlignment: Text.AlignVCenter
    }
    background: Item {}
}
