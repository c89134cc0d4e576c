import QtQuick
import OrvaneVpn

// The first screen: the logo and the name while start-up runs; then, in its place, the screen
// the Splash holder chose.
Item {
    id: splash

    AppBackground {
        anchors.fill: parent
    }

    Column {
        anchors.centerIn: parent
        spacing: 18

        AppLogo {
            size: 84
            anchors.horizontalCenter: parent.horizontalCenter
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Orvane VPN")
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 26
            font.weight: Font.Bold
        }
    }

    Connections {
        target: Splash

        function onRouteChanged() {
            Router.go(Splash.route);
        }
    }

    Component.onCompleted: Splash.onInit()
}
