pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The protocols to choose from, each with its title, its line under it and a mark on the
// selected one; choosing one stores it at once.
Column {
    id: options

    property ProtocolCubit cubit

    spacing: 8

    Repeater {
        model: options.cubit ? options.cubit.options : []

        delegate: AbstractButton {
            id: option

            required property var modelData
            readonly property bool selected: options.cubit !== null && options.cubit.state.selected === modelData.name

            objectName: "protocolOption_" + modelData.name
            width: options.width
            implicitHeight: texts.implicitHeight + 24
            hoverEnabled: true
            text: modelData.title
            Accessible.role: Accessible.RadioButton
            Accessible.name: modelData.title
            Accessible.description: modelData.subtitle
            Accessible.checkable: true
            Accessible.checked: selected
            Keys.onReturnPressed: option.clicked()
            Keys.onEnterPressed: option.clicked()
            onClicked: options.cubit?.select(modelData.name)

            background: Rectangle {
                radius: 14
                color: option.selected ? Qt.rgba(0.2, 0.78, 0.35, 0.1)
                                       : (option.hovered ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(1, 1, 1, 0.04))
                border.width: option.visualFocus ? 2 : 1
                border.color: option.visualFocus ? Theme.focusRing
                                                 : option.selected ? Qt.rgba(0.2, 0.78, 0.35, 0.55) : Qt.rgba(1, 1, 1, 0.06)

                Behavior on color { ColorAnimation { duration: Theme.fast } }
            }

            Item {
                anchors.fill: parent

                Column {
                    id: texts

                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: mark.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Text {
                        width: parent.width
                        text: option.modelData.title
                        color: Theme.textPrimary
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }

                    Text {
                        width: parent.width
                        text: option.modelData.subtitle
                        color: Theme.textSecondary
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        wrapMode: Text.WordWrap
                    }
                }

                AppIcon {
                    id: mark

                    objectName: "selectionMark"
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: option.selected ? "check_circle" : "radio_button_unchecked"
                    size: 22
                    color: option.selected ? Theme.accent : Theme.textDim
                }
            }
        }
    }
}
