import QtQuick
import QtQuick.Controls

// A full-width rounded button: white and dark text when primary, a quiet tint otherwise.
AbstractButton {
    id: button

    property bool primary: false

    implicitHeight: 46
    implicitWidth: implicitContentWidth + 40
    scale: pressed ? 0.97 : 1
    Accessible.role: Accessible.Button
    Accessible.name: text

    // Enter acts as Space does, as on the desktop's own buttons.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Behavior on scale { NumberAnimation { duration: 120 } }

    background: Rectangle {
        radius: 14
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.accent
        color: button.primary ? (button.hovered ? "#E9EAEE" : "#FFFFFF")
                              : (button.hovered ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.07))
    }

    contentItem: Text {
        text: button.text
        color: button.primary ? "#0B0E15" : Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 15
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
