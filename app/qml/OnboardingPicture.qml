import QtQuick
import OrvaneVpn

// The picture of slide `step`, drawn at `size` times its own size.
Item {
    id: picture

    property int step: 0
    property real size: 1

    implicitWidth: 260 * size
    implicitHeight: 240 * size

    Loader {
        anchors.centerIn: parent
        scale: picture.size
        sourceComponent: [lock, map, power][picture.step]
    }

    Component {
        id: lock

        LockIllustration {}
    }

    Component {
        id: map

        ServerMapIllustration {}
    }

    Component {
        id: power

        PowerIllustration {}
    }
}
