import QtQuick
import QtQuick.Controls
import QtTest
import OrvaneVpn

Item {
    id: root

    width: 1200
    height: 800

    MainShell {
        id: shell

        height: root.height
    }

    Component {
        id: detailPage

        Item {}
    }

    TestCase {
        name: "Shell"
        when: windowShown

        function init() {
            Motion.reduced = true;
            Router.go("/home");
            shell.width = 1200;
        }

        function test_layoutAtWidth_data() {
            return [
                { tag: "719", width: 719, tabBar: true, sidebarWidth: 0, panel: false },
                { tag: "720", width: 720, tabBar: false, sidebarWidth: 84, panel: false },
                { tag: "843", width: 843, tabBar: false, sidebarWidth: 84, panel: false },
                { tag: "844", width: 844, tabBar: false, sidebarWidth: 84, panel: true },
                { tag: "999", width: 999, tabBar: false, sidebarWidth: 84, panel: true },
                { tag: "1000", width: 1000, tabBar: false, sidebarWidth: 232, panel: true }
            ];
        }

        function test_layoutAtWidth(data) {
            shell.width = data.width;
            compare(findChild(shell, "tabBar").visible, data.tabBar);
            const sidebar = findChild(shell, "sidebar");
            compare(sidebar.visible, !data.tabBar);
            if (!data.tabBar)
                compare(sidebar.width, data.sidebarWidth);
            compare(findChild(shell, "serversPanel").visible, data.panel);
            const home = findChild(shell, "homeBranch");
            const panelWidth = data.panel ? 360 : 0;
            compare(home.width, data.width - data.sidebarWidth - panelWidth);
            compare(home.height, root.height - (data.tabBar ? 64 : 0));
        }

        function test_theServersPanelIsOnlyBesideHome() {
            Router.go("/settings");
            verify(!findChild(shell, "serversPanel").visible);
            compare(findChild(shell, "settingsBranch").width, 1200 - 232);
        }

        function test_switchingKeepsEachBranchAndRetappingReturnsToItsFirstScreen_data() {
            return [
                { tag: "tab bar", width: 600, item: "tabBarItem" },
                { tag: "sidebar", width: 1200, item: "sidebarItem" }
            ];
        }

        function test_switchingKeepsEachBranchAndRetappingReturnsToItsFirstScreen(data) {
            shell.width = data.width;
            const servers = findChild(shell, "serversBranch");
            const settingsPage = findChild(shell, "settingsPage");
            servers.pop(null);

            mouseClick(findChild(shell, data.item + "1"));
            compare(Router.location, "/servers");
            servers.push(detailPage);
            compare(servers.depth, 2);

            mouseClick(findChild(shell, data.item + "2"));
            compare(Router.location, "/settings");
            settingsPage.contentY = 240;

            mouseClick(findChild(shell, data.item + "0"));
            compare(Router.location, "/home");
            verify(!findChild(shell, "settingsBranch").enabled);

            mouseClick(findChild(shell, data.item + "1"));
            compare(servers.depth, 2);
            mouseClick(findChild(shell, data.item + "2"));
            compare(settingsPage.contentY, 240);

            mouseClick(findChild(shell, data.item + "1"));
            mouseClick(findChild(shell, data.item + "1"));
            compare(servers.depth, 1);
            compare(Router.location, "/servers");
        }

        function test_theSidebarStatusGoesHome() {
            Router.go("/settings");
            mouseClick(findChild(shell, "sidebarConnectionStatus"));
            compare(Router.location, "/home");
        }
    }
}
