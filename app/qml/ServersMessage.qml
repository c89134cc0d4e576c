import QtQuick
import OrvaneVpn

// A centred message of the server list: an icon in a round tile, a title, a line of
// explanation and, when given, a button.
Column {
    id: message

    property string iconName
    property string title
    property string text
    property string actionText

    signal actionTriggered

    spacing: 0

    Rectangle {
        width: 56
        height: 56
        radius: 28
        anchors.horizontalCenter: parent.horizontalCenter
        color: Qt.rgba(1, 1, 1, 0.06)

        AppIcon {
            anchors.centerIn: parent
            name: message.iconName
            size: 28
            color: Theme.textSecondary
        }
    }

    Item { width: 1; height: 16 }

    Text {
        objectName: "messageTitle"
        width: parent.width
        text: message.title
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 17
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }

    Item { width: 1; height: 6 }

    Text {
        objectName: "messageText"
        width: parent.width
        text: message.text
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 14
        lineHeight: 1.2
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }

    Item { width: 1; height: message.actionText !== "" ? 20 : 0 }

    AppButton {
        objectName: "messageAction"
        visible: message.actionText !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        width: 180
        text: message.actionText
        primary: true
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: message.actionTriggered()
    }
}
