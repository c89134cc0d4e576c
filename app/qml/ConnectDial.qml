pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Shapes
import OrvaneVpn

// The connect dial: a metallic outer ring, 36 ticks (four longer ones at the quarters), a dark
// face and the power icon. Its look follows the shown status: the ticks spin while
// connecting and settle a quarter turn when connected, the outer ring turns slowly while
// connected, and a wave leaves the dial each time the tunnel comes up.
Item {
    id: dial

    property int status: VpnStates.Disconnected
    readonly property bool connecting: status === VpnStates.Connecting
    readonly property bool connected: status === VpnStates.Connected
    readonly property real glow: connected ? 1 : connecting ? 0.5 : 0
    readonly property color powerColour: connected ? "#FFFFFF"
                                                   : connecting ? "#D1D1D6"
                                                                : status === VpnStates.Failed ? "#FF6961" : "#8E8E93"

    signal tapped

    implicitWidth: 220
    implicitHeight: 220
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Tap dial")
    Accessible.onPressAction: dial.tapped()

    onConnectedChanged: if (connected) wave.restart()

    // The glow behind the dial, green at full strength when protected.
    Shape {
        id: halo

        anchors.centerIn: parent
        width: dial.width * 1.7
        height: width
        opacity: dial.glow
        Behavior on opacity { NumberAnimation { duration: 1000 } }

        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: halo.width / 2
                centerY: halo.height / 2
                centerRadius: halo.width / 2
                focalX: centerX
                focalY: centerY
                GradientStop { position: 0.0; color: Qt.rgba(0.2, 0.78, 0.35, 0.45) }
                GradientStop { position: 0.45; color: Qt.rgba(0.2, 0.78, 0.35, 0.16) }
                GradientStop { position: 1.0; color: Qt.rgba(0.2, 0.78, 0.35, 0) }
            }
            PathAngleArc {
                centerX: halo.width / 2
                centerY: halo.height / 2
                radiusX: halo.width / 2
                radiusY: halo.height / 2
                sweepAngle: 360
            }
        }
    }

    // The wave played when the tunnel comes up.
    Rectangle {
        id: waveRing

        anchors.centerIn: parent
        width: dial.width
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: "#34C759"
        opacity: 0

        ParallelAnimation {
            id: wave

            NumberAnimation { target: waveRing; property: "scale"; from: 1; to: 1.6; duration: 1600; easing.type: Easing.OutCubic }
            NumberAnimation { target: waveRing; property: "opacity"; from: 0.8; to: 0; duration: 1600; easing.type: Easing.OutCubic }
        }
    }

    Item {
        id: body

        anchors.fill: parent
        scale: tapArea.pressed ? 0.98 : 1
        Behavior on scale { NumberAnimation { duration: 120 } }

        // The metallic outer ring; its light turns with it while connected.
        Rectangle {
            id: outerRing

            anchors.fill: parent
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#F2F3F7" }
                GradientStop { position: 0.35; color: "#9A9FAB" }
                GradientStop { position: 0.65; color: "#4A505C" }
                GradientStop { position: 1.0; color: "#C9CCD4" }
            }

            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 14000
                loops: Animation.Infinite
                running: dial.connected && !Motion.reduced && dial.visible
                onRunningChanged: if (!running) outerRing.rotation = 0
            }
        }

        // The dark groove the ticks sit in.
        Rectangle {
            anchors.centerIn: parent
            width: parent.width - 14
            height: width
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#0A0C11" }
                GradientStop { position: 1.0; color: "#1D222D" }
            }
        }

        Item {
            id: ticks

            anchors.centerIn: parent
            width: parent.width - 24
            height: width
            rotation: 0

            Repeater {
                model: 36

                delegate: Item {
                    required property int index
                    readonly property bool major: index % 9 === 0

                    width: ticks.width
                    height: ticks.height
                    rotation: index * 10

                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 1
                        width: parent.major ? 3 : 2
                        height: parent.major ? 12 : 7
                        radius: 1
                        color: dial.connected ? (parent.major ? "#7CF29A" : "#3FA25A")
                                              : (parent.major ? "#C7CAD2" : "#5A606C")
                        Behavior on color { ColorAnimation { duration: 600 } }
                    }
                }
            }

            RotationAnimator {
                id: spin

                target: ticks
                from: 0
                to: 360
                duration: 1600
                loops: Animation.Infinite
                running: dial.connecting && dial.visible
                onRunningChanged: if (!running) ticks.rotation = 0
            }

            states: State {
                name: "settled"
                when: dial.connected
                PropertyChanges { ticks.rotation: 90 }
            }
            transitions: Transition {
                to: "settled"
                RotationAnimation { duration: Motion.reduced ? 0 : 2200; easing.type: Easing.InOutCubic; direction: RotationAnimation.Clockwise }
            }
        }

        // The face.
        Shape {
            id: face

            anchors.centerIn: parent
            width: parent.width - 58
            height: width

            ShapePath {
                strokeWidth: 1
                strokeColor: "#2A303C"
                fillGradient: RadialGradient {
                    centerX: face.width * 0.5
                    centerY: face.height * 0.38
                    centerRadius: face.width * 0.62
                    focalX: centerX
                    focalY: centerY
                    GradientStop { position: 0.0; color: "#262C39" }
                    GradientStop { position: 1.0; color: "#0B0E14" }
                }
                PathAngleArc {
                    centerX: face.width / 2
                    centerY: face.height / 2
                    radiusX: face.width / 2 - 0.5
                    radiusY: face.height / 2 - 0.5
                    sweepAngle: 360
                }
            }
        }

        AppIcon {
            anchors.centerIn: parent
            name: "power_settings_new"
            size: 64
            color: dial.powerColour
            Behavior on color { ColorAnimation { duration: 600 } }
        }
    }

    MouseArea {
        id: tapArea

        anchors.centerIn: parent
        width: parent.width
        height: parent.height
        cursorShape: Qt.PointingHandCursor
        onClicked: dial.tapped()
    }
}
