pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import OrvaneVpn

// "All locations" | "Favorites": two segments with a highlight that slides to the chosen one.
Rectangle {
    id: tabs

    // ServersStates.All or ServersStates.Favorites.
    property int current: ServersStates.All

    signal chosen(int tab)

    implicitHeight: 40
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.05)
    border.color: Qt.rgba(1, 1, 1, 0.06)

    Rectangle {
        x: 3 + tabs.current * (tabs.width - 6) / 2
        y: 3
        width: (tabs.width - 6) / 2
        height: tabs.height - 6
        radius: 9
        color: Qt.rgba(1, 1, 1, 0.12)

        Behavior on x {
            enabled: !Motion.reduced
            NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
        }
    }

    Row {
        x: 3
        y: 3

        Repeater {
            model: [
                { tab: ServersStates.All, label: qsTr("All locations") },
                { tab: ServersStates.Favorites, label: qsTr("Favorites") }
            ]

            delegate: AbstractButton {
                id: segment

                required property var modelData
                readonly property bool selected: modelData.tab === tabs.current

                objectName: "serversTab" + modelData.tab
                width: (tabs.width - 6) / 2
                height: tabs.height - 6
                hoverEnabled: true
                text: modelData.label
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.checkable: true
                Accessible.checked: selected
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: tabs.chosen(modelData.tab)

                background: Rectangle {
                    radius: 9
                    color: "transparent"
                    border.width: segment.visualFocus ? 2 : 0
                    border.color: Theme.focusRing
                }

                contentItem: Text {
                    text: segment.text
                    color: segment.selected || segment.hovered ? Theme.textPrimary : Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: segment.selected ? Font.DemiBold : Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
    }
}
