import QtQuick
import OrvaneVpn

// A settings row that turns one setting on or off: a tap anywhere on it, Space or Enter asks
// for the other value; `isOn` follows the holder, never the tap itself.
SettingsRow {
    id: row

    property bool isOn

    signal switched(bool on)

    onClicked: row.switched(!row.isOn)
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: isOn

    trailing: Rectangle {
        objectName: "switchTrack"
        width: 46
        height: 28
        radius: 14
        color: row.isOn ? Theme.accent : Qt.rgba(1, 1, 1, 0.16)

        Behavior on color { ColorAnimation { duration: Theme.fast } }

        Rectangle {
            width: 22
            height: 22
            radius: 11
            y: 3
            x: row.isOn ? parent.width - width - 3 : 3
            color: "#FFFFFF"

            Behavior on x {
                enabled: !Motion.reduced
                NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic }
            }
        }
    }
}
