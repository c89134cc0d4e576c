pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The wide layout's navigation: the logo (and the name when expanded), the tabs with a
// highlight that slides to the selected one, and the connection status at the foot.
Rectangle {
    id: sidebar

    property bool expanded: true
    property int currentIndex: 0

    signal tabChosen(int index)

    color: Qt.rgba(0.05, 0.06, 0.09, 0.72)

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.hairline
    }

    Row {
        id: header

        x: sidebar.expanded ? 20 : (sidebar.width - 36) / 2
        y: 24
        spacing: 12

        AppLogo { size: 36 }

        Text {
            visible: sidebar.expanded
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Orvane VPN")
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: Font.Bold
        }
    }

    Item {
        id: items

        x: 12
        y: header.y + 36 + 32
        width: sidebar.width - 24
        height: AppTabs.items.length * 48

        Rectangle {
            id: highlight

            width: parent.width
            height: 44
            radius: 12
            y: sidebar.currentIndex * 48
            color: Qt.rgba(1, 1, 1, 0.09)
            border.color: Qt.rgba(1, 1, 1, 0.06)

            Behavior on y {
                enabled: !Motion.reduced
                NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
            }
        }

        Repeater {
            model: AppTabs.items

            delegate: AbstractButton {
                id: item

                required property int index
                required property var modelData
                readonly property bool selected: index === sidebar.currentIndex

                objectName: "sidebarItem" + index
                y: index * 48
                width: items.width
                height: 44
                hoverEnabled: true
                checkable: false
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checked: selected
                ToolTip.visible: !sidebar.expanded && hovered
                ToolTip.text: modelData.label
                ToolTip.delay: 400
                onClicked: sidebar.tabChosen(index)

                background: Rectangle {
                    radius: 12
                    color: item.hovered && !item.selected ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
                }

                contentItem: Row {
                    leftPadding: sidebar.expanded ? 12 : (item.width - 22) / 2
                    spacing: 14

                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: item.selected && item.modelData.selectedIcon !== "" ? item.modelData.selectedIcon
                                                                                  : item.modelData.icon
                        size: 22
                        color: item.selected ? Theme.textPrimary : Theme.textSecondary
                    }

                    Text {
                        visible: sidebar.expanded
                        anchors.verticalCenter: parent.verticalCenter
                        text: item.modelData.label
                        color: item.selected ? Theme.textPrimary : Theme.textSecondary
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: item.selected ? Font.DemiBold : Font.Medium
                    }
                }
            }
        }
    }

    SidebarConnectionStatus {
        objectName: "sidebarConnectionStatus"
        x: 12
        width: sidebar.width - 24
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        expanded: sidebar.expanded
        onTapped: sidebar.tabChosen(0)
    }
}
