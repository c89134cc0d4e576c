import QtQuick
import OrvaneVpn

// A captioned card that holds settings rows, stacked.
Column {
    id: group

    property string title
    default property alias rows: card.data

    spacing: 8

    Text {
        leftPadding: 4
        text: group.title.toUpperCase()
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
    }

    Rectangle {
        width: group.width
        height: card.implicitHeight
        radius: 16
        color: Qt.rgba(0.09, 0.11, 0.15, 0.82)
        border.color: Qt.rgba(1, 1, 1, 0.07)

        Column {
            id: card

            width: parent.width
        }
    }
}
