import QtQuick
import OrvaneVpn

// The server list in one of its three forms, all over the shell's one list: the Servers tab
// in a narrow window (one column), the Servers tab in a wide one (a header row and two
// columns, at most 920 wide and centred), and the panel beside Home (one column, on a
// slightly darker ground with a hairline on its left). The tab forms return home after a pick.
Item {
    id: screen

    required property ServersCubit servers
    property bool panel: false

    readonly property bool wide: !panel && width >= 720
    readonly property real margin: wide ? 32 : 20
    readonly property real contentWidth: Math.min(920, width - 2 * margin)

    Rectangle {
        visible: screen.panel
        anchors.fill: parent
        color: Qt.rgba(0.03, 0.04, 0.06, 0.55)

        Rectangle {
            width: 1
            height: parent.height
            color: Theme.hairline
        }
    }

    Item {
        id: header

        x: (screen.width - screen.contentWidth) / 2
        y: screen.panel ? 24 : 32
        width: screen.contentWidth
        height: screen.wide ? 44 : title.height + 16 + search.height + 12 + tabs.height

        Text {
            id: title

            objectName: "serversTitle"
            anchors.verticalCenter: screen.wide ? parent.verticalCenter : undefined
            text: qsTr("Servers")
            color: Theme.textPrimary
            font.family: Theme.fontFamily
            font.pixelSize: screen.panel ? 22 : 28
            font.weight: Font.Bold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        ServersSearchField {
            id: search

            objectName: "serversSearch"
            x: screen.wide ? parent.width - width : 0
            y: screen.wide ? 0 : title.height + 16
            width: screen.wide ? 300 : parent.width
            query: screen.servers.state.query
            onEdited: text => screen.servers.queryChanged(text)
        }

        ServersTabs {
            id: tabs

            objectName: "serversTabs"
            x: screen.wide ? search.x - 12 - width : 0
            y: screen.wide ? 2 : search.y + search.height + 12
            width: screen.wide ? 240 : parent.width
            current: screen.servers.state.tab
            onChosen: tab => screen.servers.tabChanged(tab)
        }
    }

    ServersListBody {
        objectName: "serversBody"
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        width: screen.width
        sideMargin: (screen.width - screen.contentWidth) / 2
        servers: screen.servers
        columns: screen.wide ? 2 : 1
        returnHome: !screen.panel
    }
}
