import QtQuick
import QtQuick.Controls
import OrvaneVpn

// A labelled field of a sign-in form with its hint, the error line under it and, for a
// password, the toggle that shows or hides it.
Column {
    id: field

    property string label
    property string hint
    property string errorText
    property bool password: false
    property bool revealed: false
    property bool emailKeyboard: false
    property int enterKey: Qt.EnterKeyNext
    property alias text: input.text
    property alias input: input

    signal edited(string text)
    signal toggleRevealed
    signal submitted

    spacing: 6
    width: parent ? parent.width : 320

    Text {
        text: field.label
        color: Theme.textSecondary
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.Medium
    }

    TextField {
        id: input

        width: parent.width
        height: 46
        placeholderText: field.hint
        placeholderTextColor: Theme.textDim
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 15
        leftPadding: 14
        rightPadding: field.password ? 48 : 14
        echoMode: field.password && !field.revealed ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        inputMethodHints: field.emailKeyboard ? Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                                              : (field.password ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText : Qt.ImhNone)
        EnterKey.type: field.enterKey
        Accessible.name: field.label
        Accessible.description: field.errorText
        onTextEdited: field.edited(text)
        onAccepted: field.submitted()

        background: Rectangle {
            radius: 12
            color: Theme.surface
            border.width: 1
            border.color: field.errorText !== "" ? Theme.danger
                                                 : (input.activeFocus ? "#3A4456" : Theme.cardBorder)
        }

        ToolButton {
            id: toggle

            objectName: "revealToggle"
            visible: field.password
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            focusPolicy: Qt.NoFocus
            Accessible.name: field.revealed ? qsTr("Hide password") : qsTr("Show password")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            onClicked: field.toggleRevealed()
            background: Item {}
            contentItem: AppIcon {
                name: field.revealed ? "visibility_off" : "visibility"
                size: 20
                color: Theme.textSecondary
            }
        }
    }

    Text {
        objectName: "errorLine"
        width: parent.width
        visible: text !== ""
        text: field.errorText
        color: Theme.danger
        font.family: Theme.fontFamily
        font.pixelSize: 13
        wrapMode: Text.WordWrap
    }
}
