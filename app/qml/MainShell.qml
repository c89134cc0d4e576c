import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The three tabs in one shell, each branch with its own stack kept alive while hidden:
// narrow windows show the tab bar at the bottom, wide ones the sidebar and, beside Home
// when there is room, the server list as a panel.
Item {
    id: shell

    readonly property shellLayout layout: Router.shellLayout(width, Router.tab)
    readonly property list<StackView> branchStacks: [homeBranch, serversBranch, settingsBranch]

    AppBackground {
        anchors.fill: parent
        glow: Home.state.status === VpnStates.Connected ? "#1E7A45" : "#1B3A6B"
    }

    AppSidebar {
        id: sidebar

        objectName: "sidebar"
        visible: !shell.layout.tabBar
        width: shell.layout.sidebarWidth
        height: shell.height
        expanded: shell.layout.sidebarExpanded
        currentIndex: Router.tab
        onTabChosen: index => Router.selectTab(index)
    }

    AnimatedBranchContainer {
        id: branches

        x: shell.layout.sidebarWidth
        width: shell.width - shell.layout.sidebarWidth - (serversPanel.visible ? serversPanel.width : 0)
        height: shell.height - (tabBar.visible ? tabBar.height : 0)
        currentIndex: Router.tab

        StackView {
            id: homeBranch

            objectName: "homeBranch"
            initialItem: HomeScreen {
                onOpenServers: Router.go("/servers")
            }
        }

        StackView {
            id: serversBranch

            objectName: "serversBranch"
            initialItem: PlaceholderPage {
                objectName: "serversPage"
                title: qsTr("Servers")
            }
        }

        StackView {
            id: settingsBranch

            objectName: "settingsBranch"
            initialItem: SettingsScreen {
                objectName: "settingsPage"
            }
        }
    }

    Rectangle {
        id: serversPanel

        objectName: "serversPanel"
        visible: shell.layout.serversPanel
        anchors.right: parent.right
        width: shell.layout.serversPanelWidth
        height: shell.height
        color: Qt.rgba(0.05, 0.06, 0.09, 0.6)

        Rectangle {
            width: 1
            height: parent.height
            color: Theme.hairline
        }

        PlaceholderPage {
            anchors.fill: parent
            title: qsTr("Servers")
        }
    }

    AppTabBar {
        id: tabBar

        objectName: "tabBar"
        visible: shell.layout.tabBar
        anchors.bottom: parent.bottom
        width: shell.width
        currentIndex: Router.tab
        onTabChosen: index => Router.selectTab(index)
    }

    Connections {
        target: Router

        function onBranchReset(tab: int) {
            shell.branchStacks[tab].pop(null);
        }
    }
}
