import QtQuick
import OrvaneVpn

// "Privacy Policy" and "Terms of Use" under a sign-in form.
Row {
    id: links

    property bool showsPrivacy: true
    property bool showsTerms: true

    signal privacyChosen
    signal termsChosen

    spacing: 16

    AuthLink {
        objectName: "privacyLink"
        visible: links.showsPrivacy
        text: qsTr("Privacy Policy")
        underlined: true
        pixelSize: 13
        onClicked: links.privacyChosen()
    }

    AuthLink {
        objectName: "termsLink"
        visible: links.showsTerms
        text: qsTr("Terms of Use")
        underlined: true
        pixelSize: 13
        onClicked: links.termsChosen()
    }
}
