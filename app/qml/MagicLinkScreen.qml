import QtQuick
import QtQuick.Controls
import OrvaneVpn

// "/login/link": completes a sign-in link with its token, then goes home; on failure it
// offers the log-in screen.
AuthLayout {
    id: screen

    readonly property MagicLinkCubit cubit: AuthHolders.magicLink(screen, Router.queryValue("token"))
    readonly property magicLinkState link: cubit.state

    formWidth: 420
    onLinkChanged: if (link.isSignedIn) Router.go("/home")
    Component.onCompleted: cubit.onInit()

    component Line: Text {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        font.family: Theme.fontFamily
        wrapMode: Text.WordWrap
    }

    BusyIndicator {
        visible: !screen.link.hasFailed
        running: visible
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Line {
        objectName: "linkTitle"
        text: screen.link.hasFailed ? qsTr("We couldn't sign you in automatically. Please log in manually.")
                                    : qsTr("Please wait, signing you in…")
        color: Theme.textPrimary
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }

    Line {
        visible: !screen.link.hasFailed
        text: qsTr("Verifying your sign-in link")
        color: Theme.textSecondary
        font.pixelSize: 15
    }

    AppButton {
        objectName: "loginButton"
        visible: screen.link.hasFailed
        width: parent.width
        primary: true
        text: qsTr("Log In")
        onClicked: Router.go("/login")
    }
}
