import QtQuick

// A rounded capsule: a small glowing dot in `colour`, then `text`.
Rectangle {
    id: pill

    property string text
    property color colour: Theme.textSecondary

    implicitWidth: row.implicitWidth + 28
    implicitHeight: 32
    radius: height / 2
    color: Qt.rgba(1, 1, 1, 0.06)
    border.color: Qt.rgba(1, 1, 1, 0.08)
    Accessible.role: Accessible.StaticText
    Accessible.name: pill.text

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 8

        Item {
            width: 8
            height: 8
            anchors.verticalCenter: parent.verticalCenter

            Rectangle {
                anchors.centerIn: parent
                width: 16
                height: 16
                radius: 8
                color: pill.colour
                opacity: 0.25
                Behavior on color { ColorAnimation { duration: Theme.medium } }
            }
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: pill.colour
                Behavior on color { ColorAnimation { duration: Theme.medium } }
            }
        }

        Text {
            text: pill.text
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
