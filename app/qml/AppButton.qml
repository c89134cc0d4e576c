import QtQuick
import QtQuick.Controls

// A full-width rounded button: white and dark text when primary, red on a red tint when it
// does something that cannot be taken back, a quiet tint otherwise. Enter and Space press it.
AbstractButton {
    id: button

    property bool primary: false
    property bool destructive: false

    implicitHeight: 46
    implicitWidth: implicitContentWidth + 40
    scale: pressed ? 0.97 : 1
    Accessible.role: Accessible.Button
    Accessible.name: text

    // Enter acts as Space does, as on the desktop's own buttons.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    Behavior on scale { NumberAnimation { duration: 120 } }

    background: Rectangle {
        radius: 14
        color: button.primary ? (button.hovered ? "#E9EAEE" : "#FFFFFF")
             : button.destructive ? Qt.rgba(1, 0.41, 0.38, button.hovered ? 0.2 : 0.13)
             : (button.hovered ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.07))
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.focusRing
    }

    contentItem: Text {
        text: button.text
        color: button.primary ? "#0B0E15" : button.destructive ? Theme.danger : Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 15
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
