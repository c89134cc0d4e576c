import QtQuick
import OrvaneVpn

// "/welcome": the app introduces itself. "Continue" opens the slides over it; someone who
// already has an account logs in instead and lands home.
AuthLayout {
    id: screen

    backShown: false
    logoNamed: false

    AppLogo {
        visible: !screen.split
        size: 72
    }

    Text {
        objectName: "title"
        width: parent.width
        text: qsTr("Orvane VPN")
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 32
        font.weight: Font.Bold
    }

    Text {
        width: parent.width
        text: qsTr("A secure connection, wherever you go.")
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 16
        wrapMode: Text.Wrap
        bottomPadding: 18
    }

    AppButton {
        objectName: "continueButton"
        width: parent.width
        primary: true
        text: qsTr("Continue")
        onClicked: Router.push("/onboarding")
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Already have an account?")
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }

        AuthLink {
            objectName: "logInLink"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Log In")
            onClicked: Router.push("/login")
        }
    }
}
