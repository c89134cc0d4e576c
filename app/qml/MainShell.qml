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
    // One list for every form of the servers screen, so a search typed in the panel also
    // filters the tab; it lives as long as the shell.
    readonly property ServersCubit servers: ServersHolders.forShell(shell)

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
            initialItem: ServersScreen {
                objectName: "serversPage"
                servers: shell.servers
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

    ServersScreen {
        id: serversPanel

        objectName: "serversPanel"
        visible: shell.layout.serversPanel
        anchors.right: parent.right
        width: shell.layout.serversPanelWidth
        height: shell.height
        panel: true
        servers: shell.servers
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
