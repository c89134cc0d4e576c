import QtQuick
import QtQuick.Controls
import QtTest
import OrvaneVpn

Item {
    id: root

    width: 600
    height: 800

    MainShell {
        id: shell

        width: root.width
        height: root.height
    }

    TestCase {
        id: test

        name: "Servers"
        when: windowShown

        readonly property var catalog: [
            { iso: "DE", cities: ["Frankfurt", "Berlin"] },
            { iso: "JP", cities: ["Tokyo"] },
            { iso: "NL", cities: ["Amsterdam"] }
        ]

        function tabScreen(): Item {
            return findChild(shell, "serversPage");
        }

        function panel(): Item {
            return findChild(shell, "serversPanel");
        }

        // The rows `screen` shows, in the order of the list.
        function rowsOf(screen: Item): var {
            const grid = findChild(screen, "serversGrid");
            const rows = [];
            for (let i = 0; i < grid.children.length; ++i) {
                const item = grid.children[i];
                if (item.objectName.startsWith("serverRow_"))
                    rows.push(item);
            }
            rows.sort((a, b) => a.y - b.y || a.x - b.x);
            return rows.map(row => row.objectName.substring("serverRow_".length));
        }

        // A row the list holds now (one it has just let go may linger a moment longer).
        function row(screen: Item, id: string): Item {
            const grid = findChild(screen, "serversGrid");
            for (let i = 0; i < grid.children.length; ++i) {
                if (grid.children[i].objectName === "serverRow_" + id)
                    return grid.children[i];
            }
            return null;
        }

        // The button of `item` (or inside it) that reads `text`.
        function buttonIn(item: Item, text: string): Item {
            if (item instanceof AbstractButton && item.text === text)
                return item;
            for (let i = 0; i < item.children.length; ++i) {
                const found = buttonIn(item.children[i], text);
                if (found)
                    return found;
            }
            return null;
        }

        function popupOf(screen: Item): Popup {
            return findChild(screen, "switchServerPopup");
        }

        function type(text: string) {
            for (const character of text)
                keyClick(character === " " ? Qt.Key_Space : character);
        }

        function expectMessage(message: Item, title: string, text: string) {
            tryVerify(() => message.visible);
            compare(findChild(message, "messageTitle").text, title);
            compare(findChild(message, "messageText").text, text);
        }

        function showConnected() {
            service.setState("connected", "connected", "DE", 30);
            tryVerify(() => VpnConnection.state.status === VpnStates.Connected);
        }

        // A connect of the user's that the service is working on.
        function showConnecting() {
            service.setState("connecting", "catalog");
            VpnConnection.toggle();
            tryVerify(() => VpnConnection.state.status === VpnStates.Connecting);
        }

        function initTestCase() {
            Motion.reduced = true;
            service.startUp();
            tryVerify(() => service.ready);
        }

        function init() {
            root.width = 600;
            Router.go("/servers");
        }

        function cleanup() {
            for (const screen of [tabScreen(), panel()]) {
                popupOf(screen).close();
                tryVerify(() => !popupOf(screen).visible);
            }
            shell.servers.queryChanged("");
            shell.servers.tabChanged(ServersStates.All);
            if (VpnConnection.state.status !== VpnStates.Disconnected) {
                // Settles a connect still waiting for the service, then stops the tunnel.
                showConnected();
                VpnConnection.disconnect();
            }
            service.setState("disconnected", "idle");
            tryVerify(() => VpnConnection.state.status === VpnStates.Disconnected);
            ServerPicker.choose(shell.servers, "");
        }

        // Test functions run in the order of their names: this one meets the shell's first
        // load, made while the service had no catalog yet.
        function test_aFirstLoadThatFailsOffersARetry() {
            const error = findChild(tabScreen(), "serversError");
            const texts = ["Couldn’t load locations", "Please try again in a moment."];
            expectMessage(error, texts[0], texts[1]);
            compare(findChild(error, "messageAction").text, "Try again");
            verify(!findChild(tabScreen(), "serversList").visible);

            service.holdCatalog();
            mouseClick(findChild(error, "messageAction"));
            verify(findChild(tabScreen(), "serversSpinner").visible);
            verify(!error.visible);
            service.releaseCatalog();
            expectMessage(error, texts[0], texts[1]);

            service.setCatalog(catalog);
            const retry = findChild(error, "messageAction");
            retry.forceActiveFocus();
            keyClick(Qt.Key_Return);
            tryVerify(() => findChild(tabScreen(), "serversList").visible);
            verify(!error.visible);
            compare(rowsOf(tabScreen()), ["de", "jp", "nl"]);
            compare(findChild(row(tabScreen(), "de"), "rowSubtitle").text, "Frankfurt, Berlin");
        }

        function test_searchingByCityHidesTheFastestRow() {
            const screen = tabScreen();
            verify(findChild(screen, "fastestRow").visible);
            compare(findChild(screen, "sectionLabel").text, "All locations");
            mouseClick(findChild(screen, "searchInput"));
            type("  tOKyo ");
            compare(shell.servers.state.query, "  tOKyo ");
            compare(rowsOf(screen), ["jp"]);
            verify(!findChild(screen, "fastestRow").visible);
            verify(!findChild(screen, "serversEmpty").visible);

            type("land");
            expectMessage(findChild(screen, "serversEmpty"), "No locations found",
                          "Try another country or city name.");
            compare(rowsOf(screen), []);

            const clear = findChild(screen, "clearSearch");
            compare(clear.Accessible.name, "Clear search");
            mouseClick(clear);
            compare(findChild(screen, "searchInput").text, "");
            compare(shell.servers.state.query, "");
            verify(!clear.visible);
            verify(findChild(screen, "fastestRow").visible);
            compare(rowsOf(screen), ["de", "jp", "nl"]);
        }

        function test_aStarredLocationJoinsTheFavoritesAtOnce() {
            const screen = tabScreen();
            mouseClick(findChild(screen, "serversTab" + ServersStates.Favorites));
            compare(shell.servers.state.tab, ServersStates.Favorites);
            compare(findChild(screen, "sectionLabel").text, "Favorites");
            verify(!findChild(screen, "fastestRow").visible);
            expectMessage(findChild(screen, "serversEmpty"), "No favorites yet",
                          "Tap the star next to a location to add it here.");

            mouseClick(findChild(screen, "serversTab" + ServersStates.All));
            const star = findChild(row(screen, "nl"), "starButton");
            compare(star.Accessible.name, "Add to favorites");
            mouseClick(star);
            compare(star.Accessible.name, "Remove from favorites");

            mouseClick(findChild(screen, "serversTab" + ServersStates.Favorites));
            compare(rowsOf(screen), ["nl"]);
            verify(!findChild(screen, "serversEmpty").visible);
            // The panel's list is the same list.
            compare(rowsOf(panel()), ["nl"]);

            mouseClick(star);
            compare(rowsOf(screen), []);
            verify(findChild(screen, "serversEmpty").visible);
        }

        function test_theWideTabShowsTwoColumnsUnderAHeaderRow() {
            root.width = 1400;
            const screen = tabScreen();
            const body = findChild(screen, "serversBody");
            compare(findChild(screen, "serversGrid").columns, 2);
            compare(findChild(screen, "serversSearch").width, 300);
            compare(findChild(screen, "serversTabs").width, 240);
            compare(findChild(screen, "serversTabs").y, findChild(screen, "serversSearch").y + 2);
            // At most 920 wide, centred in what the sidebar leaves.
            compare(findChild(screen, "serversGrid").width, 920);
            compare(body.sideMargin, (1400 - 232 - 920) / 2);

            // Three locations: Germany and Japan side by side, the Netherlands alone below.
            const de = row(screen, "de");
            const jp = row(screen, "jp");
            const nl = row(screen, "nl");
            compare(jp.y, de.y);
            verify(jp.x > de.x + de.width);
            compare(nl.x, de.x);
            verify(nl.y > de.y);
            compare(nl.width, de.width);

            root.width = 600;
            compare(findChild(screen, "serversGrid").columns, 1);
            compare(jp.x, de.x);
        }

        function test_pickingTheSelectedLocationGoesHomeWithoutAsking() {
            const screen = tabScreen();
            const selectedBefore = service.events().filter(name => name === "server_selected").length;
            verify(findChild(screen, "fastestRow").selected);
            mouseClick(findChild(screen, "fastestRow"));
            compare(Router.location, "/home");
            verify(!popupOf(screen).visible);
            compare(service.events().filter(name => name === "server_selected").length, selectedBefore);

            Router.go("/servers");
            mouseClick(row(screen, "jp"));
            compare(Router.location, "/home");
            compare(VpnConnection.state.selectedServerId, "jp");
            compare(service.events().filter(name => name === "server_selected").length, selectedBefore + 1);
            Router.go("/servers");
            verify(row(screen, "jp").selected);
            verify(findChild(row(screen, "jp"), "selectionMark").visible);
            verify(!findChild(screen, "fastestRow").selected);
            mouseClick(row(screen, "jp"));
            compare(Router.location, "/home");
            compare(service.events().filter(name => name === "server_selected").length, selectedBefore + 1);
        }

        function test_pickingAnotherLocationWhileConnectedAsksFirst() {
            const screen = tabScreen();
            showConnected();
            const connects = service.connects();
            const popup = popupOf(screen);

            mouseClick(row(screen, "nl"));
            tryVerify(() => popup.opened);
            compare(popup.title, "Switch Server?");
            compare(popup.message, "You'll be briefly disconnected while we connect you to the new location.");
            compare(findChild(popup.contentItem, "switchFrom").countryCode, "de");
            compare(findChild(popup.contentItem, "switchTo").countryCode, "nl");
            mouseClick(buttonIn(popup.contentItem, "Cancel"));
            tryVerify(() => !popup.visible);
            compare(VpnConnection.state.selectedServerId, "");
            compare(Router.location, "/servers");

            // Escape closes it without an answer, which is no switch either.
            mouseClick(row(screen, "nl"));
            tryVerify(() => popup.opened);
            keyClick(Qt.Key_Escape);
            tryVerify(() => !popup.visible);
            compare(VpnConnection.state.selectedServerId, "");
            compare(service.connects(), connects);

            mouseClick(row(screen, "nl"));
            tryVerify(() => popup.opened);
            mouseClick(buttonIn(popup.contentItem, "Switch"));
            compare(VpnConnection.state.selectedServerId, "nl");
            tryVerify(() => service.connects() > connects);
            compare(Router.location, "/home");
        }

        function test_pickingWhileConnectingRestartsWithoutAsking() {
            const screen = tabScreen();
            showConnecting();
            const connects = service.connects();
            mouseClick(row(screen, "jp"));
            verify(!popupOf(screen).visible);
            compare(VpnConnection.state.selectedServerId, "jp");
            tryVerify(() => service.connects() > connects);
            compare(Router.location, "/home");
        }

        function test_thePanelAndTheTabShareOneSearch() {
            root.width = 1200;
            Router.go("/home");
            verify(panel().visible);
            const panelSearch = findChild(panel(), "searchInput");
            mouseClick(panelSearch);
            type("neth");
            compare(rowsOf(panel()), ["nl"]);
            compare(findChild(tabScreen(), "searchInput").text, "neth");
            compare(rowsOf(tabScreen()), ["nl"]);

            // A pick in the panel stays beside Home.
            mouseClick(row(panel(), "nl"));
            compare(VpnConnection.state.selectedServerId, "nl");
            compare(Router.location, "/home");
            verify(panel().visible);

            Router.go("/servers");
            mouseClick(findChild(tabScreen(), "clearSearch"));
            compare(panelSearch.text, "");
        }

        function test_everyControlWorksFromTheKeyboard() {
            const screen = tabScreen();
            const search = findChild(screen, "searchInput");
            search.forceActiveFocus();
            type("a");
            keyClick(Qt.Key_Tab);
            verify(findChild(screen, "clearSearch").activeFocus);
            keyClick(Qt.Key_Space);
            compare(shell.servers.state.query, "");

            search.forceActiveFocus();
            keyClick(Qt.Key_Tab);
            const favorites = findChild(screen, "serversTab" + ServersStates.Favorites);
            keyClick(Qt.Key_Tab);
            verify(favorites.activeFocus);
            keyClick(Qt.Key_Return);
            compare(shell.servers.state.tab, ServersStates.Favorites);
            keyClick(Qt.Key_Backtab);
            keyClick(Qt.Key_Space);
            compare(shell.servers.state.tab, ServersStates.All);

            keyClick(Qt.Key_Tab);
            keyClick(Qt.Key_Tab);
            verify(findChild(screen, "fastestRow").activeFocus);
            keyClick(Qt.Key_Tab);
            verify(row(screen, "de").activeFocus);
            keyClick(Qt.Key_Tab);
            const star = findChild(row(screen, "de"), "starButton");
            verify(star.activeFocus);
            keyClick(Qt.Key_Return);
            verify(shell.servers.state.favoriteIds.includes("de"));
            keyClick(Qt.Key_Space);
            verify(!shell.servers.state.favoriteIds.includes("de"));

            keyClick(Qt.Key_Backtab);
            keyClick(Qt.Key_Enter);
            compare(VpnConnection.state.selectedServerId, "de");
            compare(Router.location, "/home");
        }
    }
}
