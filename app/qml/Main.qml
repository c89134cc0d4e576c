import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The app's root: one dark theme in Inter, the splash until start-up is done, then the
// first-run screens (consent, welcome, slides) when they are due, and the shell.
// Pages change by fading in while rising from 2.5 % below and growing from 98.5 %, the page
// underneath fading to 35 %. The screens only bind: every state comes from the holders.
ApplicationWindow {
    id: window

    width: 1000
    height: 760
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: qsTr("Orvane VPN")
    color: Theme.background
    font.family: Theme.fontFamily
    palette.window: Theme.background
    palette.windowText: Theme.textPrimary
    palette.text: Theme.textPrimary
    palette.base: Theme.surface
    palette.button: Theme.card
    palette.buttonText: Theme.textPrimary
    palette.toolTipBase: Theme.card
    palette.toolTipText: Theme.textPrimary

    component Page: Loader {
        id: page

        property bool shown
        // Lies under the page shown and comes back with its state.
        property bool kept
        // Hidden and not kept: what is left only fades out, and showing the page again makes
        // it anew, with a fresh holder.
        property bool leaving: false

        anchors.fill: parent
        active: shown || kept || opacity > 0
        visible: opacity > 0
        enabled: shown
        opacity: shown ? 1 : 0
        scale: shown ? 1 : 0.985
        transform: Translate { y: page.shown ? 0 : page.height * 0.025 }

        onShownChanged: {
            if (shown && leaving) {
                const screen = sourceComponent;
                sourceComponent = null;
                sourceComponent = screen;
            }
            // Read when the router has moved, whichever of the two bindings ran first.
            Qt.callLater(() => page.leaving = !page.shown && !page.kept);
        }

        Behavior on opacity {
            enabled: !Motion.reduced
            NumberAnimation { duration: Theme.pageChange; easing.type: page.shown ? Easing.OutCubic : Easing.InOutCubic }
        }
        Behavior on scale {
            enabled: !Motion.reduced
            NumberAnimation { duration: Theme.pageChange; easing.type: Easing.OutCubic }
        }
    }

    Page {
        objectName: "splashPage"
        shown: Router.location === "/"
        sourceComponent: SplashScreen {}
    }

    Page {
        objectName: "shellPage"
        shown: Router.inShell
        kept: Router.shellHeld
        sourceComponent: MainShell {}
    }

    Page {
        objectName: "protocolPage"
        shown: Router.location === "/settings/protocol"
        sourceComponent: ProtocolScreen {}
    }

    Page {
        objectName: "consentPage"
        shown: Router.location === "/consent"
        sourceComponent: ConsentScreen {}
    }

    Page {
        objectName: "agreementPage"
        shown: Router.location === "/agreement"
        sourceComponent: ConsentScreen {
            reviewOnly: true
        }
    }

    Page {
        objectName: "welcomePage"
        shown: Router.location === "/welcome"
        sourceComponent: WelcomeScreen {}
    }

    Page {
        objectName: "onboardingPage"
        shown: Router.location === "/onboarding"
        sourceComponent: OnboardingScreen {}
    }

    Page {
        objectName: "loginPage"
        shown: Router.location === "/login"
        kept: Router.loginHeld
        sourceComponent: LoginScreen {}
    }

    Page {
        objectName: "registerPage"
        shown: Router.location === "/register"
        kept: Router.registerHeld
        sourceComponent: RegisterScreen {}
    }

    Page {
        objectName: "resetPasswordPage"
        shown: Router.location === "/login/reset"
        sourceComponent: ResetPasswordScreen {}
    }

    Page {
        objectName: "magicLinkPage"
        shown: Router.location === "/login/link"
        sourceComponent: MagicLinkScreen {}
    }
}
