import QtQuick
import OrvaneVpn

// The time since the tunnel came up, ticking each second; zero time in dim grey without it.
Text {
    id: timer

    property date since
    readonly property bool running: !isNaN(since.getTime())

    function refresh() {
        text = Formatters.elapsedClock(since);
    }

    objectName: "connectionTimer"
    color: running ? Theme.textPrimary : Theme.textDim
    font.family: Theme.fontFamily
    font.pixelSize: 34
    font.weight: Font.DemiBold
    horizontalAlignment: Text.AlignHCenter
    Behavior on color { ColorAnimation { duration: 400 } }

    onSinceChanged: refresh()
    Component.onCompleted: refresh()

    Timer {
        interval: 1000
        repeat: true
        running: timer.running && timer.visible
        onTriggered: timer.refresh()
    }
}
