import QtQuick
import OrvaneVpn

// A block of a screen that slides up and fades in when the screen opens, `order` steps after
// the first, so the blocks arrive one after another.
Column {
    id: block

    property int order: 0

    spacing: 16
    opacity: 0
    transform: Translate { id: shift; y: 24 }

    Component.onCompleted: arrival.start()

    SequentialAnimation {
        id: arrival

        PauseAnimation { duration: Motion.reduced ? 0 : block.order * 70 }
        ParallelAnimation {
            NumberAnimation { target: block; property: "opacity"; to: 1; duration: Motion.reduced ? 0 : 320; easing.type: Easing.OutCubic }
            NumberAnimation { target: shift; property: "y"; to: 0; duration: Motion.reduced ? 0 : 420; easing.type: Easing.OutCubic }
        }
    }
}
