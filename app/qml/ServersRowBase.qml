import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The frame of a location row in the server list: a leading picture, a title over a
// subtitle, trailing extras and the mark of the selected location. It tints on hover,
// presses slightly, and is announced as a button with its selection.
AbstractButton {
    id: row

    property bool selected: false
    property string subtitle
    // The picture before the texts (in a 40-pixel square, so all titles line up) and what
    // comes after them, before the selection mark.
    property alias leading: leadingSlot.data
    property alias trailing: trailingSlot.data

    implicitHeight: 68
    hoverEnabled: true
    scale: pressed ? 0.985 : 1
    Accessible.role: Accessible.Button
    Accessible.name: subtitle !== "" ? text + ", " + subtitle : text
    Accessible.checkable: true
    Accessible.checked: selected
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Behavior on scale { NumberAnimation { duration: 120 } }

    background: Rectangle {
        radius: 16
        color: row.selected ? Qt.rgba(1, 1, 1, row.hovered ? 0.10 : 0.08)
                            : Qt.rgba(1, 1, 1, row.hovered ? 0.07 : 0.035)
        border.width: row.visualFocus ? 2 : 1
        border.color: row.visualFocus ? Theme.focusRing
                                      : (row.selected ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.05))

        Behavior on color { ColorAnimation { duration: 120 } }
    }

    // Plain children rather than the content item, whose ids would be assigned too early.
    Item {
        anchors.fill: parent

        Item {
            id: leadingSlot

            x: 14
            width: 40
            height: 40
            anchors.verticalCenter: parent.verticalCenter
        }

        Column {
            anchors.left: leadingSlot.right
            anchors.leftMargin: 14
            anchors.right: trailingSlot.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3

            Text {
                objectName: "rowTitle"
                width: parent.width
                text: row.text
                color: Theme.textPrimary
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }

            Text {
                objectName: "rowSubtitle"
                visible: text !== ""
                width: parent.width
                text: row.subtitle
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }

        Row {
            id: trailingSlot

            anchors.right: mark.visible ? mark.left : parent.right
            anchors.rightMargin: mark.visible ? 6 : 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
        }

        AppIcon {
            id: mark

            objectName: "selectionMark"
            visible: row.selected
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "check_circle"
            size: 22
            color: Theme.accent
        }
    }
}
