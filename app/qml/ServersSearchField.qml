import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The search of the server list: every edit, clearing included, is reported at once, and a
// search changed elsewhere (in another form of the screen) replaces the text.
Rectangle {
    id: field

    // The search as the list holds it.
    property string query

    signal edited(string text)

    implicitHeight: 44
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: input.activeFocus ? "#3A4456" : Theme.cardBorder

    onQueryChanged: if (input.text !== query) input.text = query

    AppIcon {
        id: searchIcon

        x: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "search"
        size: 20
        color: Theme.textSecondary
    }

    TextField {
        id: input

        objectName: "searchInput"
        anchors.left: searchIcon.right
        anchors.leftMargin: 4
        anchors.right: clear.visible ? clear.left : parent.right
        anchors.rightMargin: clear.visible ? 0 : 8
        anchors.verticalCenter: parent.verticalCenter
        text: field.query
        placeholderText: qsTr("Search locations")
        placeholderTextColor: Theme.textDim
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 15
        leftPadding: 6
        rightPadding: 6
        inputMethodHints: Qt.ImhNoPredictiveText
        Accessible.name: qsTr("Search locations")
        background: Item {}
        onTextEdited: field.edited(text)
    }

    IconButton {
        id: clear

        objectName: "clearSearch"
        visible: input.text !== ""
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Clear search")
        iconName: "close"
        iconSize: 18
        onClicked: {
            input.text = "";
            field.edited("");
            input.forceActiveFocus();
        }
    }
}
