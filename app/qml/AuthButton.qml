import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The primary button of a sign-in form: a spinner and `busyText` while its work runs, when
// it ignores taps; dimmed while the form cannot be sent, yet still tappable so that a tap
// shows what is missing.
AppButton {
    id: button

    property bool busy: false
    property bool ready: true
    property string busyText

    primary: true
    width: parent ? parent.width : implicitWidth
    opacity: ready || busy ? 1 : 0.5
    Accessible.name: busy ? busyText : text

    onClicked: if (!busy) tapped()
    signal tapped

    // Centred as a whole, so the label moves aside when the spinner appears.
    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight

        Row {
            anchors.centerIn: parent
            spacing: 10

            BusyIndicator {
                visible: button.busy
                running: button.busy
                width: 22
                height: 22
                anchors.verticalCenter: parent.verticalCenter
                palette.dark: "#0B0E15"
            }

            Text {
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: button.busy ? button.busyText : button.text
                color: "#0B0E15"
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }
    }
}
