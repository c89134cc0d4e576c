import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The round "Back" button at the top left of a screen opened over another.
RoundButton {
    id: back

    objectName: "backButton"
    width: 44
    height: 44
    Accessible.name: qsTr("Back")
    ToolTip.visible: hovered
    ToolTip.text: qsTr("Back")
    Keys.onReturnPressed: back.clicked()
    Keys.onEnterPressed: back.clicked()

    background: Rectangle {
        radius: width / 2
        color: back.hovered ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.08)
        border.color: back.visualFocus ? Theme.focusRing : Theme.cardBorder
        border.width: back.visualFocus ? 2 : 1
    }
    contentItem: AppIcon {
        name: "arrow_back"
        size: 22
    }
}
