pragma ComponentBehavior: Bound

import QtQuick
import OrvaneVpn

// Keeps every branch alive, stacked. The current one is opaque in its place; the others
// are transparent, 2.5 % lower, take no input or focus, and once faded out are hidden, which
// pauses their animations. Switching animates over 420 ms, at once with reduced motion.
Item {
    id: container

    property int currentIndex: 0
    default property list<Item> branches

    Repeater {
        model: container.branches.length

        delegate: Item {
            id: slot

            required property int index
            readonly property bool current: index === container.currentIndex

            width: container.width
            height: container.height
            y: current ? 0 : height * 0.025
            opacity: current ? 1 : 0
            visible: opacity > 0
            enabled: current
            z: current ? 1 : 0

            Behavior on y {
                enabled: !Motion.reduced
                NumberAnimation { duration: Theme.pageChange; easing.type: Easing.OutCubic }
            }
            Behavior on opacity {
                enabled: !Motion.reduced
                NumberAnimation { duration: Theme.pageChange; easing.type: Easing.OutCubic }
            }

            Component.onCompleted: {
                const branch = container.branches[index];
                branch.parent = slot;
                branch.anchors.fill = slot;
            }
        }
    }
}
