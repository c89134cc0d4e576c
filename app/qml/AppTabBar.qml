pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The narrow layout's navigation: one equal-width button per tab over a translucent dark bar
// with a hairline on top; the selected tab is white with a small dot under its label.
Rectangle {
    id: bar

    property int currentIndex: 0

    signal tabChosen(int index)

    implicitHeight: 64
    color: Qt.rgba(0.04, 0.05, 0.08, 0.92)

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.hairline
    }

    Row {
        anchors.fill: parent

        Repeater {
            model: AppTabs.items

            delegate: AbstractButton {
                id: tab

                required property int index
                required property var modelData
                readonly property bool selected: index === bar.currentIndex

                objectName: "tabBarItem" + index
                width: bar.width / AppTabs.items.length
                height: bar.height
                scale: pressed ? 0.94 : 1
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checked: selected
                onClicked: bar.tabChosen(index)

                Behavior on scale { NumberAnimation { duration: 120 } }

                contentItem: Column {
                    topPadding: 9
                    spacing: 2

                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: tab.selected && tab.modelData.selectedIcon !== "" ? tab.modelData.selectedIcon
                                                                                : tab.modelData.icon
                        size: 22
                        color: tab.selected ? Theme.textPrimary : Theme.textSecondary
                    }

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: tab.modelData.label
                        color: tab.selected ? Theme.textPrimary : Theme.textSecondary
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.Medium
                    }

                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 4
                        height: 4
                        radius: 2
                        color: Theme.textPrimary
                        opacity: tab.selected ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                    }
                }
            }
        }
    }
}
