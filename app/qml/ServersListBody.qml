pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The list under the search and the tabs: a spinner while loading, the error with its retry,
// or the fastest location, a section label and the locations in one or two columns. Picking
// a location goes through the connection controller, asking first while a tunnel is up.
Item {
    id: body

    required property ServersCubit servers
    property int columns: 1
    // Back to the home tab after a pick (the tab forms; the panel stays beside Home).
    property bool returnHome: true
    // Space left and right of the list's content.
    property real sideMargin: 0

    readonly property serversState listState: servers.state
    readonly property real rowGap: 10
    // Ids whose entrance has played: a row shown again appears at once.
    property var enteredIds: ({})

    // `serverId` "" is the fastest location.
    function pick(serverId: string, countryCode: string) {
        const step = ServerPicker.consider(serverId);
        if (step.asks) {
            switchPopup.pickedId = serverId;
            switchPopup.ask(step.fromCountryCode, countryCode);
            return;
        }
        if (step.changes)
            ServerPicker.choose(body.servers, serverId);
        goHome();
    }

    function goHome() {
        if (body.returnHome && Router.location === "/servers")
            Router.go("/home");
    }

    BusyIndicator {
        objectName: "serversSpinner"
        visible: body.listState.status === ServersStates.Loading
        running: visible
        anchors.centerIn: parent
        width: 36
        height: 36
        palette.dark: Theme.textSecondary
    }

    ServersMessage {
        objectName: "serversError"
        visible: body.listState.status === ServersStates.Error
        anchors.centerIn: parent
        width: Math.min(320, body.width - 40)
        iconName: body.listState.isNoInternet ? "wifi_off" : "error_outline"
        title: body.listState.isNoInternet ? qsTr("No internet connection") : qsTr("Couldn’t load locations")
        text: body.listState.isNoInternet ? qsTr("Check your Wi-Fi or mobile data and try again.")
                                      : qsTr("Please try again in a moment.")
        actionText: qsTr("Try again")
        onActionTriggered: body.servers.load(true)
    }

    Flickable {
        id: scroller

        objectName: "serversList"
        visible: body.listState.status === ServersStates.Ready
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        // Keeps the row that has the keyboard focus in view.
        function reveal(item: Item) {
            const top = item.mapToItem(content, 0, 0).y;
            if (top < contentY)
                contentY = top;
            else if (top + item.height > contentY + height)
                contentY = Math.min(top + item.height - height + 12, contentHeight - height);
        }

        Column {
            id: content

            x: body.sideMargin
            width: scroller.width - 2 * body.sideMargin
            topPadding: 4
            spacing: 0

            FastestRow {
                id: fastestRow

                objectName: "fastestRow"
                visible: body.listState.showsFastestRow
                width: parent.width
                selected: VpnConnection.state.fastest
                onClicked: body.pick("", "")
                onActiveFocusChanged: if (activeFocus) scroller.reveal(fastestRow)
            }

            Text {
                objectName: "sectionLabel"
                width: parent.width
                topPadding: body.listState.showsFastestRow ? 22 : 6
                bottomPadding: 10
                leftPadding: 4
                text: body.listState.tab === ServersStates.Favorites ? qsTr("Favorites") : qsTr("All locations")
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
                font.letterSpacing: 1
                font.capitalization: Font.AllUppercase
            }

            ServersMessage {
                objectName: "serversEmpty"
                visible: body.listState.isSearchEmpty || body.listState.isFavoritesEmpty
                width: Math.min(320, parent.width)
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: 36
                iconName: body.listState.isSearchEmpty ? "search_off" : "star_border"
                title: body.listState.isSearchEmpty ? qsTr("No locations found") : qsTr("No favorites yet")
                text: body.listState.isSearchEmpty ? qsTr("Try another country or city name.")
                                               : qsTr("Tap the star next to a location to add it here.")
            }

            Grid {
                id: grid

                objectName: "serversGrid"
                width: parent.width
                columns: body.columns
                columnSpacing: body.rowGap
                rowSpacing: body.rowGap

                Repeater {
                    model: body.servers.rows

                    delegate: ServerRow {
                        id: row

                        required property int index
                        required property string serverId
                        required property string countryCode
                        required property string country
                        required property string city
                        required property string pingText
                        required property color pingColor

                        property real rise: 0
                        // Its entrance waits until the row is first on screen.
                        property bool entering: false

                        function enterWhenShown() {
                            if (!entering || !visible)
                                return;
                            entering = false;
                            body.enteredIds[serverId] = true;
                            entrance.start();
                        }

                        objectName: "serverRow_" + serverId
                        width: (grid.width - (body.columns - 1) * body.rowGap) / body.columns
                        text: country
                        subtitle: city
                        flagCode: countryCode
                        ping: pingText
                        pingColour: pingColor
                        starred: body.listState.isFavorite(serverId)
                        selected: VpnConnection.state.selectedServerId === serverId
                        transform: Translate { y: row.rise }
                        onClicked: body.pick(serverId, countryCode)
                        onFavoriteToggled: body.servers.toggleFavorite(serverId)
                        onActiveFocusChanged: if (activeFocus) scroller.reveal(row)
                        onVisibleChanged: enterWhenShown()

                        Component.onCompleted: {
                            if (Motion.reduced || body.enteredIds[serverId])
                                return;
                            opacity = 0;
                            rise = 12;
                            entering = true;
                            enterWhenShown();
                        }

                        SequentialAnimation {
                            id: entrance

                            PauseAnimation { duration: 45 * Math.max(0, Math.min(row.index, 10)) }
                            ParallelAnimation {
                                NumberAnimation { target: row; property: "opacity"; to: 1; duration: 600; easing.type: Easing.OutCubic }
                                NumberAnimation { target: row; property: "rise"; to: 0; duration: 600; easing.type: Easing.OutCubic }
                            }
                        }
                    }
                }
            }
        }
    }

    SwitchServerPopup {
        id: switchPopup

        // The location the open question is about.
        property string pickedId

        objectName: "switchServerPopup"
        onSwitchConfirmed: {
            ServerPicker.choose(body.servers, pickedId);
            body.goHome();
        }
    }
}
