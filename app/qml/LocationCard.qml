import QtQuick
import OrvaneVpn

// The chosen location (or the fastest one) as a button to the server list, with the
// tunnel's download and upload readings under it.
Rectangle {
    id: card

    property bool fastest: true
    property string countryCode
    property string title
    property string subtitle
    property string download
    property string upload

    signal tapped

    implicitHeight: column.implicitHeight
    radius: 20
    color: Qt.rgba(0.09, 0.11, 0.15, 0.82)
    border.color: Qt.rgba(1, 1, 1, 0.07)

    Column {
        id: column

        width: parent.width

        Item {
            id: locationButton

            width: parent.width
            height: 76
            scale: tapArea.pressed ? 0.99 : 1
            Accessible.role: Accessible.Button
            Accessible.name: card.title + ", " + card.subtitle
            Accessible.onPressAction: card.tapped()

            Behavior on scale { NumberAnimation { duration: 120 } }

            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: card.radius
                color: tapArea.containsMouse ? Qt.rgba(1, 1, 1, 0.03) : "transparent"
            }

            LocationMarker {
                id: badge

                x: 18
                anchors.verticalCenter: parent.verticalCenter
                fastest: card.fastest
                countryCode: card.countryCode
                size: 42
            }

            Column {
                anchors.left: badge.right
                anchors.leftMargin: 14
                anchors.right: chevron.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3

                Text {
                    objectName: "locationTitle"
                    width: parent.width
                    text: card.title
                    color: Theme.textPrimary
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }

                Text {
                    objectName: "locationSubtitle"
                    visible: text !== ""
                    width: parent.width
                    text: card.subtitle
                    color: Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
            }

            AppIcon {
                id: chevron

                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron_right"
                size: 24
                color: Theme.textDim
            }

            MouseArea {
                id: tapArea

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: card.tapped()
            }
        }

        Rectangle {
            width: parent.width - 36
            height: 1
            anchors.horizontalCenter: parent.horizontalCenter
            color: Qt.rgba(1, 1, 1, 0.06)
        }

        Row {
            width: parent.width
            height: 72

            SpeedStat {
                width: (parent.width - 1) / 2
                height: parent.height
                iconName: "arrow_downward"
                label: qsTr("Download")
                value: card.download
            }

            Rectangle {
                width: 1
                height: 36
                anchors.verticalCenter: parent.verticalCenter
                color: Qt.rgba(1, 1, 1, 0.08)
            }

            SpeedStat {
                width: (parent.width - 1) / 2
                height: parent.height
                iconName: "arrow_upward"
                label: qsTr("Upload")
                value: card.upload
            }
        }
    }
}
