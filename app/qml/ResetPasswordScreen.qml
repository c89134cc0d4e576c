import QtQuick
import OrvaneVpn

// "/login/reset": asks for a password-reset e-mail, then says where it went. The two faces
// cross-fade.
AuthLayout {
    id: screen

    readonly property ResetPasswordCubit cubit: AuthHolders.resetPassword(screen, Router.extra ?? "")
    readonly property resetPasswordState form: cubit.state

    component Title: Text {
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 28
        font.weight: Font.Bold
    }
    component Line: Text {
        width: parent.width
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 15
        wrapMode: Text.WordWrap
    }

    Item {
        width: parent.width
        height: Math.max(sending.opacity > 0 ? sending.implicitHeight : 0,
                         sent.opacity > 0 ? sent.implicitHeight : 0)

        Column {
            id: sending

            objectName: "sendingFace"
            width: parent.width
            spacing: 14
            opacity: screen.form.isSent ? 0 : 1
            visible: opacity > 0

            Behavior on opacity {
                enabled: !Motion.reduced
                NumberAnimation { duration: 300 }
            }

            Title {
                objectName: "title"
                text: qsTr("Reset Password")
            }

            Line {
                text: qsTr("Enter your email and we’ll send you a password reset link")
                bottomPadding: 8
            }

            AuthTextField {
                objectName: "emailField"
                label: qsTr("Email")
                hint: qsTr("Enter your email")
                emailKeyboard: true
                enterKey: Qt.EnterKeySend
                text: screen.form.email
                errorText: screen.form.emailErrorText
                enabled: !screen.form.isSending
                onEdited: text => screen.cubit.emailChanged(text)
                onSubmitted: screen.cubit.submit()
            }

            AuthFormBanner {
                objectName: "banner"
                banner: screen.form.banner
            }

            AuthButton {
                objectName: "submitButton"
                text: qsTr("Send Reset Link")
                busyText: qsTr("Sending…")
                busy: screen.form.isSending
                ready: screen.form.canSubmit
                onTapped: screen.cubit.submit()
            }
        }

        Column {
            id: sent

            objectName: "sentFace"
            width: parent.width
            spacing: 14
            opacity: screen.form.isSent ? 1 : 0
            visible: opacity > 0

            Behavior on opacity {
                enabled: !Motion.reduced
                NumberAnimation { duration: 300 }
            }

            Title {
                text: qsTr("Check your email")
            }

            Line {
                objectName: "sentText"
                text: screen.form.sentText
            }

            Row {
                spacing: 6

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Didn’t get it?")
                    color: Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }

                AuthLink {
                    objectName: "resendLink"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Resend")
                    enabled: !screen.form.isSending
                    onClicked: screen.cubit.resend()
                }
            }

            AppButton {
                objectName: "backToLoginButton"
                width: parent.width
                primary: true
                text: qsTr("Back to Log In")
                onClicked: Router.back("/login")
            }
        }
    }
}
