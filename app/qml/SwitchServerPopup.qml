pragma ComponentBehavior: Bound

import QtQuick
import OrvaneVpn

// Asks before a running tunnel moves to another location: where it is, three pulsing dots,
// where it would go. Only "Switch" says yes; any other way of closing says no.
AppPopup {
    id: popup

    property string fromCountryCode
    property string toCountryCode

    signal switchConfirmed

    // Country codes; "" stands for the fastest location.
    function ask(from: string, to: string) {
        fromCountryCode = from;
        toCountryCode = to;
        open();
    }

    title: qsTr("Switch Server?")
    message: qsTr("You'll be briefly disconnected while we connect you to the new location.")
    extra: Component {
        Item {
            implicitHeight: 64

            Row {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 6
                spacing: 16

                LocationMarker {
                    objectName: "switchFrom"
                    countryCode: popup.fromCountryCode
                }

                SwitchDots {
                    anchors.verticalCenter: parent.verticalCenter
                }

                LocationMarker {
                    objectName: "switchTo"
                    countryCode: popup.toCountryCode
                }
            }
        }
    }
    buttons: [
        {
            text: qsTr("Switch"),
            primary: true,
            action: () => {
                popup.close();
                popup.switchConfirmed();
            }
        },
        { text: qsTr("Cancel"), primary: false, action: () => popup.close() }
    ]
}
