pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import OrvaneVpn

// One dot per slide, the current one wider; tapping a dot asks for its slide.
Row {
    id: dots

    property int count: 3
    property int current: 0

    signal chosen(int index)

    spacing: 2

    Repeater {
        model: dots.count

        AbstractButton {
            id: dot

            required property int index
            readonly property bool isCurrent: index === dots.current

            objectName: "dot" + index
            implicitWidth: (isCurrent ? 24 : 8) + 12
            implicitHeight: 24
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Slide %1 of %2").arg(index + 1).arg(dots.count)
            Accessible.checked: isCurrent
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: dots.chosen(index)

            background: Item {}
            contentItem: Item {
                Rectangle {
                    objectName: "mark"
                    anchors.centerIn: parent
                    width: dot.isCurrent ? 24 : 8
                    height: 8
                    radius: 4
                    color: dot.isCurrent ? Theme.textPrimary : Qt.rgba(1, 1, 1, dot.hovered ? 0.5 : 0.28)
                    border.width: dot.visualFocus ? 2 : 0
                    border.color: Theme.accent

                    Behavior on width {
                        enabled: !Motion.reduced
                        NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic }
                    }
                }
            }
        }
    }
}
