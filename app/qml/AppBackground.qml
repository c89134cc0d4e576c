import QtQuick
import QtQuick.Shapes
import OrvaneVpn

// The dark background behind every screen: a deep gradient with two soft lights that drift
// slowly, and stand still when the desktop asks for reduced motion.
Rectangle {
    id: background

    // The colour of the light behind the content, e.g. green while protected.
    property color glow: "#1B3A6B"

    gradient: Gradient {
        GradientStop { position: 0.0; color: Theme.backgroundTop }
        GradientStop { position: 1.0; color: Theme.background }
    }
    clip: true

    component Light: Shape {
        id: light

        property color colour
        property real diameter

        width: diameter
        height: diameter
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: light.diameter / 2
                centerY: light.diameter / 2
                centerRadius: light.diameter / 2
                focalX: centerX
                focalY: centerY
                GradientStop { position: 0.0; color: Qt.rgba(light.colour.r, light.colour.g, light.colour.b, 0.35) }
                GradientStop { position: 1.0; color: Qt.rgba(light.colour.r, light.colour.g, light.colour.b, 0) }
            }
            PathAngleArc {
                centerX: light.diameter / 2
                centerY: light.diameter / 2
                radiusX: light.diameter / 2
                radiusY: light.diameter / 2
                sweepAngle: 360
            }
        }
    }

    Light {
        id: upper

        colour: background.glow
        diameter: Math.max(background.width, background.height) * 0.9
        x: background.width * 0.5 - diameter / 2 + drift.value * background.width * 0.06
        y: -diameter * 0.45
        Behavior on colour { ColorAnimation { duration: 1000 } }
    }

    Light {
        colour: "#2A1E5C"
        diameter: Math.max(background.width, background.height) * 0.7
        x: background.width - diameter * 0.55 - drift.value * background.width * 0.05
        y: background.height - diameter * 0.5
    }

    QtObject {
        id: drift

        property real value: 0
    }

    SequentialAnimation {
        running: !Motion.reduced && background.visible
        loops: Animation.Infinite
        NumberAnimation { target: drift; property: "value"; from: -1; to: 1; duration: 14000; easing.type: Easing.InOutSine }
        NumberAnimation { target: drift; property: "value"; from: 1; to: -1; duration: 14000; easing.type: Easing.InOutSine }
    }
}
