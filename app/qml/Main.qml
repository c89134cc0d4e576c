import QtQuick
import QtQuick.Window

Window {
    id: window

    width: 420
    height: 720
    visible: true
    title: qsTr("Orvane VPN")

    Text {
        anchors.centerIn: parent
        text: qsTr("Orvane VPN")
        font.pixelSize: 24
    }
}
