import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OrvaneVpn

// The screens only bind: every state comes from the holders, every action is one of their
// operations, and every text about a failure is made by them.
ApplicationWindow {
    id: window

    readonly property bool tunnelIdle: VpnConnection.state.status === VpnStates.Disconnected
                                       || VpnConnection.state.status === VpnStates.Failed

    function statusText(status: int): string {
        switch (status) {
        case VpnStates.Connecting:
            return qsTr("Connecting…");
        case VpnStates.Connected:
            return qsTr("Connected");
        case VpnStates.Disconnecting:
            return qsTr("Disconnecting…");
        case VpnStates.Failed:
            return VpnConnection.state.failureTitle;
        default:
            return qsTr("Not connected");
        }
    }

    width: 420
    height: 720
    visible: true
    title: qsTr("Orvane VPN")

    Component.onCompleted: {
        Splash.start();
        Servers.refresh(false);
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Label {
            text: window.statusText(VpnConnection.state.status)
            font.pixelSize: 24
        }

        Label {
            visible: VpnConnection.state.country !== ""
            text: VpnConnection.state.city === "" ? VpnConnection.state.country
                                                : VpnConnection.state.country + " · " + VpnConnection.state.city
        }

        Label {
            Layout.fillWidth: true
            visible: VpnConnection.state.hasFailure
            text: VpnConnection.state.failureMessage
            wrapMode: Text.WordWrap
        }

        Button {
            text: window.tunnelIdle ? qsTr("Connect") : qsTr("Disconnect")
            onClicked: {
                if (window.tunnelIdle)
                    VpnConnection.connectToSelected();
                else
                    VpnConnection.disconnect();
            }
        }

        Label {
            Layout.fillWidth: true
            visible: Servers.error !== ""
            text: Servers.error
            wrapMode: Text.WordWrap
        }

        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: Servers.servers

            delegate: ItemDelegate {
                id: row

                required property string serverId
                required property string country
                required property string city
                required property bool favorite
                required property bool selected

                width: ListView.view.width
                text: row.city === "" ? row.country : row.country + " · " + row.city
                highlighted: row.selected
                onClicked: Servers.select(row.selected ? "" : row.serverId)
                onPressAndHold: Servers.setFavorite(row.serverId, !row.favorite)
            }
        }
    }
}
