import QtQuick
import OrvaneVpn

// One location: its flag, country and cities, its ping when measured (coloured by its
// quality), and the star that adds it to or removes it from the favourites.
ServersRowBase {
    id: row

    property string flagCode
    property string ping
    property color pingColour
    property bool starred: false

    signal favoriteToggled

    leading: Flag {
        anchors.centerIn: parent
        countryCode: row.flagCode
        size: 32
    }
    trailing: [
        Text {
            objectName: "pingText"
            visible: row.ping !== ""
            anchors.verticalCenter: parent.verticalCenter
            rightPadding: 4
            text: row.ping
            color: row.pingColour
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        },
        IconButton {
            objectName: "starButton"
            anchors.verticalCenter: parent.verticalCenter
            text: row.starred ? qsTr("Remove from favorites") : qsTr("Add to favorites")
            iconName: row.starred ? "star" : "star_border"
            iconColour: row.starred ? Theme.textPrimary : Theme.textSecondary
            onClicked: row.favoriteToggled()
        }
    ]
}
