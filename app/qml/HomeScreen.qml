import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The first tab: status header, the dial, the timer and hint, the location card. It draws
// what the Home holder decides and opens the failure popup when the holder says so.
Item {
    id: screen

    // Asks the shell to show the server list.
    signal openServers

    Flickable {
        id: scroller

        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 56)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column

            readonly property real room: scroller.height - 56 - implicitFixedHeight
            readonly property real implicitFixedHeight: header.height + dial.height + timerBlock.height + card.height
            readonly property real gap: Math.max(24, room / 3)

            width: Math.min(440, scroller.width - 40)
            x: (scroller.width - width) / 2
            y: 28

            HomeStatusHeader {
                id: header

                width: parent.width
                title: Home.state.title
                statusText: Home.state.statusText
                statusColour: Home.state.statusColor
            }

            Item { width: 1; height: column.gap }

            ConnectDial {
                id: dial

                objectName: "connectDial"
                anchors.horizontalCenter: parent.horizontalCenter
                status: Home.state.status
                onTapped: Home.tapDial()
            }

            Item { width: 1; height: column.gap }

            Column {
                id: timerBlock

                width: parent.width
                spacing: 6

                ConnectionTimer {
                    width: parent.width
                    since: Home.state.since
                }

                Text {
                    id: hint

                    objectName: "homeHint"
                    width: parent.width
                    text: Home.state.hint
                    color: Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    horizontalAlignment: Text.AlignHCenter

                    Behavior on text {
                        enabled: !Motion.reduced
                        SequentialAnimation {
                            NumberAnimation { target: hint; property: "opacity"; to: 0; duration: 125 }
                            PropertyAction {}
                            NumberAnimation { target: hint; property: "opacity"; to: 1; duration: 125 }
                        }
                    }
                }
            }

            Item { width: 1; height: column.gap }

            LocationCard {
                id: card

                width: parent.width
                fastest: Home.state.fastest
                countryCode: Home.state.countryCode
                title: Home.state.locationTitle
                subtitle: Home.state.locationSubtitle
                download: Home.state.download
                upload: Home.state.upload
                onTapped: screen.openServers()
            }
        }
    }

    TunnelFailurePopup {
        id: failurePopup

        objectName: "tunnelFailurePopup"
    }

    Connections {
        target: Home

        function onTunnelFailed(title: string, message: string, offersSettings: bool) {
            failurePopup.showFailure(title, message, offersSettings);
        }
    }
}
