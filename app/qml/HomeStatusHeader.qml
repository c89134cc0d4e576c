import QtQuick
import OrvaneVpn

// "PRIVATE CONNECTION", the title for the status (cross-faded when it changes) and the pill.
Column {
    id: header

    property string title
    property string statusText
    property color statusColour

    spacing: 10

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("PRIVATE CONNECTION")
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 2
    }

    Item {
        width: header.width
        height: 36

        Text {
            id: titleText

            objectName: "homeTitle"
            anchors.fill: parent
            text: header.title
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 28
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight

            Behavior on text {
                enabled: !Motion.reduced
                SequentialAnimation {
                    NumberAnimation { target: titleText; property: "opacity"; to: 0; duration: 125 }
                    PropertyAction {}
                    NumberAnimation { target: titleText; property: "opacity"; to: 1; duration: 125 }
                }
            }
        }
    }

    StatusPill {
        objectName: "homePill"
        anchors.horizontalCenter: parent.horizontalCenter
        text: header.statusText
        colour: header.statusColour
        Accessible.name: header.statusText
        Accessible.description: qsTr("Connection status")
    }
}
