import QtQuick
import QtQuick.Controls
import OrvaneVpn

// One row of a settings group: an icon tile, the title with an optional line under it, and at
// the end a value, a chevron or the items given as `trailing`. Rows that do nothing take no
// focus.
AbstractButton {
    id: row

    property string iconName
    property string subtitle
    property string value
    property bool chevron: false
    property bool actionable: true
    property color iconColour: Theme.textPrimary
    property alias trailing: trailingSlot.data

    implicitHeight: Math.max(60, texts.implicitHeight + 24)
    hoverEnabled: actionable
    focusPolicy: actionable ? Qt.StrongFocus : Qt.NoFocus
    opacity: enabled ? 1 : 0.55
    Accessible.role: Accessible.Button
    Accessible.name: value !== "" ? text + ", " + value : text
    Accessible.description: subtitle
    Keys.onReturnPressed: if (actionable) row.clicked()
    Keys.onEnterPressed: if (actionable) row.clicked()

    background: Rectangle {
        color: row.actionable && (row.hovered || row.pressed) ? Qt.rgba(1, 1, 1, row.pressed ? 0.07 : 0.04)
                                                              : "transparent"
        border.width: row.visualFocus ? 2 : 0
        border.color: Theme.focusRing
        radius: 12

        // Between this row and the one above it.
        Rectangle {
            visible: row.y > 0
            x: 64
            width: parent.width - 64
            height: 1
            color: Theme.hairline
        }
    }

    Item {
        anchors.fill: parent

        Rectangle {
            id: tile

            x: 16
            width: 32
            height: 32
            radius: 9
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.rgba(row.iconColour.r, row.iconColour.g, row.iconColour.b, 0.12)

            AppIcon {
                anchors.centerIn: parent
                name: row.iconName
                size: 19
                color: row.iconColour
            }
        }

        Column {
            id: texts

            anchors.left: tile.right
            anchors.leftMargin: 16
            anchors.right: end.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                width: parent.width
                text: row.text
                color: Theme.textPrimary
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.Medium
                elide: Text.ElideRight
            }

            Text {
                visible: row.subtitle !== ""
                width: parent.width
                text: row.subtitle
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.WordWrap
            }
        }

        Row {
            id: end

            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            Text {
                objectName: "rowValue"
                visible: row.value !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: row.value
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }

            Item {
                id: trailingSlot

                visible: children.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: childrenRect.width
                height: childrenRect.height
            }

            AppIcon {
                visible: row.chevron
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron_right"
                size: 22
                color: Theme.textDim
            }
        }
    }
}
