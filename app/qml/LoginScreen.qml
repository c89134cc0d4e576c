import QtQuick
import OrvaneVpn

// "/login": e-mail and password. Once signed in, back to the shell it was opened over, or home.
AuthLayout {
    id: screen

    readonly property LoginCubit cubit: AuthHolders.login(screen)
    readonly property loginState form: cubit.state

    onFormChanged: if (form.isSignedIn) Router.backToShell()

    Text {
        objectName: "title"
        text: qsTr("Log In")
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 28
        font.weight: Font.Bold
        bottomPadding: 8
    }

    AuthTextField {
        id: email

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
        hint: qsTr("Enter your password")
        password: true
        revealed: screen.form.isPasswordVisible
        enterKey: Qt.EnterKeyDone
        errorText: screen.form.passwordErrorText
        enabled: !screen.form.isSubmitting
        onEdited: text => screen.cubit.passwordChanged(text)
        onToggleRevealed: screen.cubit.togglePasswordVisibility()
        onSubmitted: screen.cubit.submit()
    }

    Item {
        width: parent.width
        height: forgot.implicitHeight

        AuthLink {
            id: forgot

            objectName: "forgotLink"
            anchors.right: parent.right
            text: qsTr("Forgot Password?")
            enabled: !screen.form.isSubmitting
            onClicked: Router.push("/login/reset", screen.form.trimmedEmail)
        }
    }

    AuthFormBanner {
        objectName: "banner"
        banner: screen.form.banner
    }

    AuthButton {
        objectName: "submitButton"
        text: qsTr("Log In")
        busyText: qsTr("Logging In…")
        busy: screen.form.isSubmitting
        ready: screen.form.canSubmit
        onTapped: screen.cubit.submit()
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Don’t have an account?")
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }

        AuthLink {
            objectName: "createLink"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Create one")
            enabled: !screen.form.isSubmitting
            onClicked: Router.replace("/register")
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
