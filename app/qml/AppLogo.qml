import QtQuick

// The app's mark: a shield on a rounded green-to-teal tile.
Rectangle {
    property real size: 36

    implicitWidth: size
    implicitHeight: size
    radius: size * 0.28
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#3DDC84" }
        GradientStop { position: 1.0; color: "#138A72" }
    }
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Orvane VPN")

    AppIcon {
        anchors.centerIn: parent
        name: "shield"
        size: parent.size * 0.6
        color: "#06140F"
    }
}
