pragma ComponentBehavior: Bound
import QtQuick
import OrvaneVpn

// The second slide's picture: a dotted globe with servers on it, the "fastest" mark moving to
// another server every 2.6 seconds.
Item {
    id: picture

    // Where each server sits on the 260 × 240 picture.
    readonly property var servers: [
        Qt.point(78, 78), Qt.point(168, 66), Qt.point(196, 128),
        Qt.point(120, 118), Qt.point(92, 164), Qt.point(160, 176)
    ]
    // The server the mark is on; it visits them in this order.
    property int fastest: 0
    readonly property var route: [0, 2, 4, 1, 5, 3]
    property int stop: 0

    implicitWidth: 260
    implicitHeight: 240
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("A map of servers")

    Timer {
        objectName: "fastestTimer"
        interval: 2600
        repeat: true
        running: picture.visible
        onTriggered: {
            picture.stop = (picture.stop + 1) % picture.route.length;
            picture.fastest = picture.route[picture.stop];
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: 212
        height: 212
        radius: width / 2
        color: Qt.rgba(0.11, 0.23, 0.42, 0.28)
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }

    // Dots on the globe, denser towards its middle as a sphere looks.
    Canvas {
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const cx = width / 2, cy = height / 2, r = 100;
            for (let y = -r; y <= r; y += 11) {
                for (let x = -r; x <= r; x += 11) {
                    const d = Math.sqrt(x * x + y * y);
                    if (d > r - 4)
                        continue;
                    ctx.fillStyle = Qt.rgba(1, 1, 1, 0.22 * (1 - d / r) + 0.05);
                    ctx.beginPath();
                    ctx.arc(cx + x, cy + y, 1.6, 0, 2 * Math.PI);
                    ctx.fill();
                }
            }
        }
    }

    Repeater {
        model: picture.servers

        Rectangle {
            required property point modelData

            x: modelData.x - width / 2
            y: modelData.y - height / 2
            width: 12
            height: 12
            radius: 6
            color: "#D9DEE7"
            border.width: 3
            border.color: Qt.rgba(0.85, 0.87, 0.9, 0.3)
        }
    }

    Item {
        id: mark

        objectName: "fastestMark"
        readonly property point at: picture.servers[picture.fastest]

        x: at.x - width / 2
        y: at.y - height / 2
        width: 44
        height: 44

        Behavior on x {
            enabled: !Motion.reduced
            NumberAnimation { duration: 600; easing.type: Easing.InOutCubic }
        }
        Behavior on y {
            enabled: !Motion.reduced
            NumberAnimation { duration: 600; easing.type: Easing.InOutCubic }
        }

        Rectangle {
            anchors.centerIn: parent
            width: 44
            height: 44
            radius: 22
            color: Qt.rgba(0.2, 0.78, 0.35, 0.18)
            border.width: 2
            border.color: Theme.accent
        }

        FastestIcon {
            anchors.centerIn: parent
            size: 30
        }
    }
}
