import QtQuick
import OrvaneVpn

// "/consent" and "/agreement": how the app treats the user's data. At first run the user
// accepts and moves on to the welcome screen; shown again from the settings, it only reads
// back and "Close" returns.
AuthLayout {
    id: screen

    property bool reviewOnly: false
    readonly property ConsentCubit cubit: OnboardingHolders.consent(screen, reviewOnly)
    readonly property consentState consent: cubit.state

    backShown: false
    formWidth: 440
    onConsentChanged: if (consent.isAccepted) Router.go("/welcome")

    Text {
        objectName: "title"
        width: parent.width
        text: qsTr("Your data stays yours")
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 28
        font.weight: Font.Bold
        wrapMode: Text.Wrap
    }

    Text {
        width: parent.width
        text: qsTr("Before you connect, here is how Orvane VPN handles your information:")
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 15
        lineHeight: 1.25
        wrapMode: Text.Wrap
        bottomPadding: 4
    }

    ConsentPoint {
        icon: "fingerprint"
        text: qsTr("We use one anonymous device ID, only to open and keep your encrypted connection running.")
    }

    ConsentPoint {
        icon: "visibility_off"
        text: qsTr("Your browsing, DNS requests and traffic are never recorded, sold or tied back to you.")
    }

    Text {
        objectName: "acceptNote"
        visible: !screen.consent.isReviewOnly
        width: parent.width
        topPadding: 6
        text: qsTr("By continuing, you accept these terms")
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 13
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    AuthButton {
        objectName: "acceptButton"
        visible: !screen.consent.isReviewOnly
        text: qsTr("Accept and continue")
        busyText: text
        busy: screen.consent.isAccepting
        onTapped: screen.cubit.accept()
    }

    AppButton {
        objectName: "closeButton"
        visible: screen.consent.isReviewOnly
        width: parent.width
        primary: true
        text: qsTr("Close")
        onClicked: Router.back("/settings")
    }

    AuthLegalLinks {
        anchors.horizontalCenter: parent.horizontalCenter
        showsPrivacy: screen.consent.showsPrivacyPolicy
        showsTerms: screen.consent.showsTermsOfUse
        onPrivacyChosen: screen.cubit.openPrivacyPolicy()
        onTermsChosen: screen.cubit.openTermsOfUse()
    }
}
