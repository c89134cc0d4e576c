import QtQuick
import OrvaneVpn

// One location: its flag, country and cities, its ping when measured (coloured by its
// quality), and the star that adds it to or removes it from the favourites.
ServersRowBase {
    id: row

    property string countryCode
    property string pingText
    property color pingColour
    property bool favorite: false

    signal favoriteToggled

    leading: Flag {
        anchors.centerIn: parent
        countryCode: row.countryCode
        size: 32
    }
    trailing: [
        Text {
            objectName: "pingText"
            visible: row.pingText !== ""
            anchors.verticalCenter: parent.verticalCenter
            rightPadding: 4
            text: row.pingText
            color: row.pingColour
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        },
        IconButton {
            objectName: "starButton"
            anchors.verticalCenter: parent.verticalCenter
            text: row.favorite ? qsTr("Remove from favorites") : qsTr("Add to favorites")
            iconName: row.favorite ? "star" : "star_border"
            iconColour: row.favorite ? Theme.textPrimary : Theme.textSecondary
            onClicked: row.favoriteToggled()
        }
    ]
}
