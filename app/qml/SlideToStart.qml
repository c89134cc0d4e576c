import QtQuick
import OrvaneVpn

// The last slide's control: a round thumb dragged along its track to get started. Let go at
// 85 % of the way or more and it completes where it stands; before that it springs back.
// Enter, Space and the accessibility action complete it at once. Once complete it is disabled.
Item {
    id: control

    signal completed

    readonly property real thumbSize: 60
    readonly property real inset: 4
    readonly property real travel: Math.max(0, width - thumbSize - 2 * inset)
    // How far the thumb is from its start, 0 to `travel`.
    property real offset: 0
    readonly property bool dragging: grip.pressed
    property bool done: false

    function complete() {
        if (done)
            return;
        done = true;
        completed();
    }

    implicitWidth: 320
    implicitHeight: thumbSize + 2 * inset
    enabled: !done
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Slide to get started")
    Accessible.onPressAction: complete()
    Keys.onReturnPressed: complete()
    Keys.onEnterPressed: complete()
    Keys.onSpacePressed: complete()

    Behavior on offset {
        enabled: !control.dragging && !control.done && !Motion.reduced
        NumberAnimation { duration: 300; easing.type: Easing.OutBack }
    }

    Rectangle {
        id: track

        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.07)
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? Theme.focusRing : Theme.cardBorder
    }

    // The part of the track already covered, lit behind the thumb.
    Rectangle {
        x: control.inset
        y: control.inset
        width: control.offset + control.thumbSize
        height: control.thumbSize
        radius: height / 2
        color: Qt.rgba(0.2, 0.78, 0.35, 0.22)
    }

    Text {
        objectName: "slideLabel"
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: control.thumbSize / 2
        text: control.Accessible.name
        color: Theme.textPrimary
        opacity: control.travel > 0 ? 1 - control.offset / control.travel : 1
        font.family: Theme.fontFamily
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }

    Rectangle {
        id: thumb

        objectName: "thumb"
        x: control.inset + control.offset
        y: control.inset
        width: control.thumbSize
        height: control.thumbSize
        radius: width / 2
        color: "#FFFFFF"

        AppIcon {
            anchors.centerIn: parent
            name: control.done ? "check" : "arrow_forward"
            size: 26
            color: "#0B0E15"
        }

        MouseArea {
            id: grip

            property real pressX
            property real pressOffset

            anchors.fill: parent
            enabled: !control.done
            preventStealing: true
            cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            onPressed: mouse => {
                pressX = mapToItem(control, mouse.x, 0).x;
                pressOffset = control.offset;
            }
            onPositionChanged: mouse => {
                const moved = mapToItem(control, mouse.x, 0).x - pressX;
                control.offset = Math.max(0, Math.min(control.travel, pressOffset + moved));
            }
            onReleased: {
                if (control.travel > 0 && control.offset * 100 >= control.travel * 85)
                    control.complete();
                else
                    control.offset = 0;
            }
            onCanceled: control.offset = 0
        }
    }
}
