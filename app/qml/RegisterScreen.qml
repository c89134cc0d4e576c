import QtQuick
import OrvaneVpn

// "/register": creates an account. Once registered, back to the shell it was opened over, or home.
AuthLayout {
    id: screen

    readonly property RegisterCubit cubit: AuthHolders.registration(screen)
    readonly property registerState form: cubit.state

    onFormChanged: if (form.isRegistered) Router.backToShell()

    Column {
        width: parent.width
        spacing: 6
        bottomPadding: 8

        Text {
            objectName: "title"
            text: qsTr("Create an account")
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 28
            font.weight: Font.Bold
        }

        Text {
            width: parent.width
            text: qsTr("One account for Orvane VPN on all your devices")
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 15
            wrapMode: Text.WordWrap
        }
    }

    AuthTextField {
        objectName: "emailField"
        label: qsTr("Email")
        hint: qsTr("Enter your email")
        emailKeyboard: true
        errorText: screen.form.emailErrorText
        enabled: !screen.form.isSubmitting
        onEdited: text => screen.cubit.emailChanged(text)
        onSubmitted: password.input.forceActiveFocus()
    }

    AuthTextField {
        id: password

        objectName: "passwordField"
        label: qsTr("Password")
        hint: qsTr("At least 8 characters")
        password: true
        revealed: screen.form.isPasswordVisible
        errorText: screen.form.passwordErrorText
        enabled: !screen.form.isSubmitting
        onEdited: text => screen.cubit.passwordChanged(text)
        onToggleRevealed: screen.cubit.togglePasswordVisibility()
        onSubmitted: confirm.input.forceActiveFocus()
    }

    AuthTextField {
        id: confirm

        objectName: "confirmField"
        label: qsTr("Confirm Password")
        hint: qsTr("Repeat your password")
        password: true
        revealed: screen.form.isConfirmVisible
        enterKey: Qt.EnterKeyDone
        errorText: screen.form.confirmErrorText
        enabled: !screen.form.isSubmitting
        onEdited: text => screen.cubit.confirmChanged(text)
        onToggleRevealed: screen.cubit.toggleConfirmVisibility()
        onSubmitted: screen.cubit.submit()
    }

    AuthFormBanner {
        objectName: "banner"
        banner: screen.form.banner
    }

    AuthButton {
        objectName: "submitButton"
        text: qsTr("Create Account")
        busyText: qsTr("Creating Account…")
        busy: screen.form.isSubmitting
        ready: screen.form.canSubmit
        onTapped: screen.cubit.submit()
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
            objectName: "loginLink"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Log In")
            enabled: !screen.form.isSubmitting
            onClicked: Router.replace("/login")
        }
    }

    AuthLegalLinks {
        anchors.horizontalCenter: parent.horizontalCenter
        showsPrivacy: screen.form.showsPrivacyPolicy
        showsTerms: screen.form.showsTermsOfUse
        onPrivacyChosen: screen.cubit.openPrivacyPolicy()
        onTermsChosen: screen.cubit.openTermsOfUse()
    }
}
