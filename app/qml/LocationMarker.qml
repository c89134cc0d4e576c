pragma ComponentBehavior: Bound

import QtQuick
import OrvaneVpn

// A location as a picture: its flag, or the badge of the fastest location (by default when
// there is no country code). Only the picture shown is made, so no flag looks for an image
// it has no code for.
Item {
    id: marker

    property string countryCode
    property bool fastest: countryCode === ""
    property real size: 40

    implicitWidth: size
    implicitHeight: size

    BoundLoader {
        anchors.fill: parent
        sourceComponent: marker.fastest ? badge : flag
    }

    Component {
        id: badge

        FastestIcon { size: marker.size }
    }

    Component {
        id: flag

        Flag {
            countryCode: marker.countryCode
            size: marker.size
        }
    }
}
