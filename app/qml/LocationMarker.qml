import QtQuick
import OrvaneVpn

// A location as a picture: its flag, or the badge of the fastest location (by default when
// there is no country code).
Item {
    id: marker

    property string countryCode
    property bool fastest: countryCode === ""
    property real size: 40

    implicitWidth: size
    implicitHeight: size

    FastestIcon {
        visible: marker.fastest
        size: marker.size
    }

    Flag {
        visible: !marker.fastest
        countryCode: marker.countryCode
        size: marker.size
    }
}
