import QtQuick
import QtQuick.Controls
import OrvaneVpn

// A round button showing one icon, announced by its text; Enter, Return and Space press it.
AbstractButton {
    id: button

    property string iconName
    property color iconColour: Theme.textSecondary
    property real iconSize: 20

    implicitWidth: 36
    implicitHeight: 36
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    ToolTip.visible: hovered
    ToolTip.text: text
    ToolTip.delay: 600
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: width / 2
        color: button.pressed ? Qt.rgba(1, 1, 1, 0.12)
                              : (button.hovered || button.visualFocus ? Qt.rgba(1, 1, 1, 0.07) : "transparent")
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.focusRing
    }

    contentItem: AppIcon {
        name: button.iconName
        size: button.iconSize
        color: button.iconColour
    }
}
