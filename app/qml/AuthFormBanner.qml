import QtQuick
import OrvaneVpn

// The one error banner of a sign-in form, fading in and out; `banner` comes from the form's
// state.
Rectangle {
    id: frame

    property authBanner banner
    // Keeps the last words while fading out.
    property authBanner shownBanner

    onBannerChanged: if (banner.shown) shownBanner = banner

    width: parent ? parent.width : 320
    height: banner.shown ? row.implicitHeight + 24 : 0
    visible: opacity > 0
    opacity: banner.shown ? 1 : 0
    clip: true
    radius: 12
    color: Qt.rgba(1, 0.41, 0.38, 0.12)
    border.color: Qt.rgba(1, 0.41, 0.38, 0.45)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: shownBanner.title + ". " + shownBanner.text

    Behavior on opacity {
        enabled: !Motion.reduced
        NumberAnimation { duration: 250 }
    }
    Behavior on height {
        enabled: !Motion.reduced
        NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
    }

    Row {
        id: row

        x: 14
        y: 12
        width: parent.width - 28
        spacing: 12

        AppIcon {
            name: frame.shownBanner.icon
            size: 22
            color: Theme.danger
        }

        Column {
            width: row.width - 34
            spacing: 3

            Text {
                objectName: "bannerTitle"
                width: parent.width
                text: frame.shownBanner.title
                color: Theme.textPrimary
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "bannerText"
                width: parent.width
                text: frame.shownBanner.text
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.WordWrap
            }
        }
    }
}
