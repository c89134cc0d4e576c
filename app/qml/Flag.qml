import QtQuick
import OrvaneVpn

// A country's flag as a circle with a faint white rim; the upper-case code on a faint disc
// when there is no image for it. The images are the flag-icons package's square SVGs, built
// into the app, so they stay crisp at every pixel ratio.
Item {
    id: flag

    property string countryCode
    property real size: 40

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: countryCode.toUpperCase()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(1, 1, 1, 0.08)
        visible: !image.loaded

        Text {
            objectName: "flagCode"
            anchors.centerIn: parent
            text: flag.countryCode.toUpperCase()
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: flag.size * 0.32
            font.weight: Font.DemiBold
        }
    }

    CircleSvg {
        id: image

        objectName: "flagImage"
        anchors.fill: parent
        source: Formatters.flagSource(flag.countryCode)
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.22)
    }
}
