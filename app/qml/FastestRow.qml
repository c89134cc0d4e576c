import QtQuick
import OrvaneVpn

// The first row of the full list: let the app choose the best location.
ServersRowBase {
    text: qsTr("Fastest location")
    subtitle: qsTr("Automatically choose the best server")
    leading: FastestIcon { size: 40 }
}
