import QtQuick
import QtTest
import OrvaneVpn

Item {
    id: root

    width: 800
    height: 860

    MainShell {
        id: shell

        anchors.fill: parent
    }

    Flag {
        id: knownFlag

        countryCode: "DE"
    }

    Flag {
        id: unknownFlag

        countryCode: "zz"
    }

    TestCase {
        id: test

        name: "Home"
        when: windowShown

        function textOf(name: string): string {
            return findChild(shell, name).text;
        }

        function expectHome(title: string, pill: string, hint: string) {
            tryCompare(findChild(shell, "homeTitle"), "text", title);
            compare(findChild(shell, "homePill").text, pill);
            tryCompare(findChild(shell, "homeHint"), "text", hint);
        }

        function tapDial() {
            mouseClick(findChild(shell, "connectDial"));
        }

        function popup() {
            return findChild(shell, "tunnelFailurePopup");
        }

        // Taps the dial with the service starting a connect.
        function dialUntilConnecting() {
            service.setState("connecting", "catalog");
            tapDial();
            expectHome("Securing connection", "Connecting…", "Establishing secure tunnel");
        }

        function initTestCase() {
            Motion.reduced = true;
            service.startUp();
            tryVerify(() => service.ready);
            Router.go("/home");
        }

        function cleanup() {
            popup().close();
            tryVerify(() => !popup().visible);
            service.setState("disconnected", "idle");
        }

        function test_textsForEveryStatus() {
            expectHome("You're not protected", "Not connected", "Tap dial to connect");
            compare(textOf("connectionTimer"), "00:00:00");
            compare(textOf("locationTitle"), "Fastest location");
            compare(textOf("locationSubtitle"), "Automatically choose the best server");

            dialUntilConnecting();
            compare(textOf("connectionTimer"), "00:00:00");

            // The timer counts from the service's time of connecting, not from the tap.
            service.setState("connected", "connected", "DE", 75);
            expectHome("You're protected", "Connected", "Tap dial to disconnect");
            verify(textOf("connectionTimer").startsWith("00:01:1"), textOf("connectionTimer"));
            compare(textOf("locationSubtitle"), "Germany");

            // A stop under way is shown as not connected.
            tapDial();
            service.setState("disconnecting", "connected", "DE", 80);
            expectHome("You're not protected", "Not connected", "Tap dial to connect");
            service.setState("disconnected", "idle");
            expectHome("You're not protected", "Not connected", "Tap dial to connect");

            dialUntilConnecting();
            service.setState("disconnected", "failed", "", 0, "N_ALL_UDP_EXHAUSTED", "handshake");
            expectHome("Connection failed", "Error", "Tap dial to try again");
        }

        function test_aFlagWithoutItsImageShowsItsCode() {
            verify(findChild(knownFlag, "flagImage").loaded);
            verify(!findChild(knownFlag, "flagCode").visible);
            verify(!findChild(unknownFlag, "flagImage").loaded);
            compare(findChild(unknownFlag, "flagCode").text, "ZZ");
            verify(findChild(unknownFlag, "flagCode").visible);
        }

        function test_theFailurePopupEachTime() {
            const handshake = "The server isn't responding on this network. Try again or switch to another network.";
            dialUntilConnecting();
            service.setState("disconnected", "failed", "", 0, "N_ALL_UDP_EXHAUSTED", "handshake", "0123456789abcdef");
            tryVerify(() => popup().opened);
            compare(popup().title, "Couldn't connect");
            compare(popup().message, handshake + "\n\nSupport code: 01234567");
            compare(popup().buttons.length, 1);
            popup().close();
            tryVerify(() => !popup().visible);
            compare(Home.state.status, VpnStates.Failed);

            // The same failure again, this time without an attempt: shown again, without a code.
            dialUntilConnecting();
            service.setState("disconnected", "failed", "", 0, "N_ALL_UDP_EXHAUSTED", "handshake");
            tryVerify(() => popup().opened);
            compare(popup().message, handshake);
        }
    }
}
