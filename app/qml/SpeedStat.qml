import QtQuick
import OrvaneVpn

// One reading: an arrow icon and a label, then the value with "Mbps" smaller and dimmer. A
// changed value slides up into place.
Item {
    id: stat

    property string iconName
    property string label
    property string value

    implicitHeight: 58

    Row {
        spacing: 12
        anchors.centerIn: parent

        Rectangle {
            width: 34
            height: 34
            radius: 17
            color: Qt.rgba(1, 1, 1, 0.06)
            anchors.verticalCenter: parent.verticalCenter

            AppIcon {
                anchors.centerIn: parent
                name: stat.iconName
                size: 18
                color: Theme.textSecondary
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                text: stat.label
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }

            Row {
                spacing: 4

                Text {
                    id: valueText

                    objectName: "reading"
                    text: stat.value
                    color: Theme.textPrimary
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold

                    Behavior on text {
                        enabled: !Motion.reduced
                        SequentialAnimation {
                            PropertyAction {}
                            ParallelAnimation {
                                NumberAnimation { target: valueText; property: "opacity"; from: 0; to: 1; duration: 300 }
                                NumberAnimation { target: shift; property: "y"; from: 6; to: 0; duration: 300; easing.type: Easing.OutCubic }
                            }
                        }
                    }

                    transform: Translate { id: shift }
                }

                Text {
                    text: qsTr("Mbps")
                    color: Theme.textDim
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    anchors.baseline: valueText.baseline
                }
            }
        }
    }
}
