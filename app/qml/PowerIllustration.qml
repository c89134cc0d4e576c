pragma ComponentBehavior: Bound
import QtQuick
import OrvaneVpn

// The last slide's picture: a power button with rings pulsing out of it, still when the
// desktop asks for reduced motion.
Item {
    id: picture

    implicitWidth: 260
    implicitHeight: 240
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("A power button")

    Repeater {
        model: 2

        Rectangle {
            id: ring

            required property int index
            property real wave

            anchors.centerIn: parent
            width: 116
            height: 116
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.accent
            scale: 1 + wave * 0.75
            opacity: Motion.reduced ? 0.25 * (1 - index * 0.5) : 0.6 * (1 - wave)

            SequentialAnimation on wave {
                running: !Motion.reduced && picture.visible
                loops: Animation.Infinite
                PauseAnimation { duration: ring.index * 900 }
                NumberAnimation { from: 0; to: 1; duration: 1800; easing.type: Easing.OutCubic }
                PauseAnimation { duration: (1 - ring.index) * 900 }
            }
        }
    }

    Rectangle {
        id: button

        anchors.centerIn: parent
        width: 116
        height: 116
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#3DDC84" }
            GradientStop { position: 1.0; color: "#138A72" }
        }
        scale: 1 + beat.value * 0.04

        AppIcon {
            anchors.centerIn: parent
            name: "power_settings_new"
            size: 56
            color: "#06140F"
        }
    }

    QtObject {
        id: beat

        property real value: 0
    }

    SequentialAnimation {
        running: !Motion.reduced && picture.visible
        loops: Animation.Infinite
        NumberAnimation { target: beat; property: "value"; from: 0; to: 1; duration: 900; easing.type: Easing.InOutSine }
        NumberAnimation { target: beat; property: "value"; from: 1; to: 0; duration: 900; easing.type: Easing.InOutSine }
    }
}
