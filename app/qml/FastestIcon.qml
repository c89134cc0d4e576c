import QtQuick

// The badge of the fastest location: a metallic ring around a dark disc with a lightning bolt.
Rectangle {
    id: badge

    property real size: 40

    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#E6E8EE" }
        GradientStop { position: 0.5; color: "#8A8F9C" }
        GradientStop { position: 1.0; color: "#3A3F4A" }
    }
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Fastest location")

    Rectangle {
        anchors.centerIn: parent
        width: badge.size * 34 / 40
        height: width
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#1C2130" }
            GradientStop { position: 1.0; color: "#0B0E15" }
        }

        AppIcon {
            anchors.centerIn: parent
            name: "bolt"
            size: badge.size * 0.5
            color: "#FFD60A"
        }
    }
}
