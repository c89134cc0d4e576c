pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes

// The first slide's picture: a closed padlock inside soft rings.
Item {
    id: picture

    implicitWidth: 260
    implicitHeight: 240
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("A closed lock")

    Repeater {
        model: [220, 168]

        Rectangle {
            required property int modelData
            required property int index

            anchors.centerIn: parent
            width: modelData
            height: modelData
            radius: width / 2
            color: Qt.rgba(0.2, 0.78, 0.35, index === 0 ? 0.05 : 0.09)
            border.color: Qt.rgba(0.2, 0.78, 0.35, 0.22)
        }
    }

    Shape {
        id: shackle

        anchors.centerIn: parent
        anchors.verticalCenterOffset: -28
        width: 72
        height: 64

        ShapePath {
            strokeColor: "#D9DEE7"
            strokeWidth: 12
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            startX: 6
            startY: 64
            PathLine { x: 6; y: 36 }
            PathArc { x: 66; y: 36; radiusX: 30; radiusY: 30 }
            PathLine { x: 66; y: 64 }
        }
    }

    Rectangle {
        id: body

        anchors.centerIn: parent
        anchors.verticalCenterOffset: 24
        width: 104
        height: 82
        radius: 20
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#3DDC84" }
            GradientStop { position: 1.0; color: "#138A72" }
        }

        Rectangle {
            id: keyhole

            anchors.horizontalCenter: parent.horizontalCenter
            y: 22
            width: 18
            height: 18
            radius: 9
            color: "#06140F"
        }

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: keyhole.verticalCenter
            width: 8
            height: 24
            radius: 4
            color: "#06140F"
        }
    }
}
