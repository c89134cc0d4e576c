pragma ComponentBehavior: Bound

import QtQuick
import OrvaneVpn

// Three small white dots between two locations, pulsing one after another: each one's
// opacity and size swell and fade over a 1.4 s loop, 0.15 of the loop behind the one before.
Row {
    id: dots

    property real phase

    spacing: 6

    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1400
        loops: Animation.Infinite
        running: dots.visible && !Motion.reduced
    }

    Repeater {
        model: 3

        delegate: Rectangle {
            required property int index
            // 0 → 1 → 0 over the loop, starting later for each dot.
            readonly property real swell: {
                const t = ((dots.phase - index * 0.15) % 1 + 1) % 1;
                return 1 - Math.abs(2 * t - 1);
            }

            anchors.verticalCenter: parent.verticalCenter
            width: 5
            height: 5
            radius: 2.5
            color: "#FFFFFF"
            opacity: Motion.reduced ? 1 : 0.2 + 0.8 * swell
            scale: Motion.reduced ? 1 : 0.85 + 0.3 * swell
        }
    }
}
