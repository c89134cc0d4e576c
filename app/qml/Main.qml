import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The app's root: one dark theme in Inter, the splash until start-up is done, then the shell.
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

        anchors.fill: parent
        active: shown || opacity > 0
        opacity: shown ? 1 : 0
        scale: shown ? 1 : 0.985
        transform: Translate { y: page.shown ? 0 : page.height * 0.025 }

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
        sourceComponent: MainShell {}
    }
}
