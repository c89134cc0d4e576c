import QtQuick
import QtQuick.Controls
import OrvaneVpn

// The frame every sign-in screen shares: the dark background, the round back button at the
// top left and, on wide windows, the logo beside the form; narrow windows scroll the form.
Item {
    id: layout

    // The form, placed in a column at most `formWidth` wide.
    default property alias content: form.data
    property real formWidth: 400
    // Where the back button leads when there is no screen to return to.
    property string backOtherwise: "/home"
    // Screens that are a way's first step, with nothing to return to, hide it.
    property bool backShown: true
    // The app's name under the logo; a form that is titled with it leaves it out.
    property bool logoNamed: true

    readonly property bool split: !Router.shellLayout(width, Router.Home).tabBar

    AppBackground {
        anchors.fill: parent
    }

    Item {
        id: logoSide

        visible: layout.split
        width: layout.split ? layout.width * 0.42 : 0
        height: parent.height

        Column {
            anchors.centerIn: parent
            spacing: 16

            AppLogo {
                size: 96
                anchors.horizontalCenter: parent.horizontalCenter
            }

            Text {
                visible: layout.logoNamed
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Orvane VPN")
                color: Theme.textPrimary
                font.family: Theme.fontFamily
                font.pixelSize: 24
                font.weight: Font.Bold
            }
        }

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.hairline
        }
    }

    Flickable {
        id: scroller

        anchors.left: logoSide.right
        anchors.right: parent.right
        height: parent.height
        contentWidth: width
        contentHeight: Math.max(height, form.implicitHeight + 2 * form.y)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: form

            width: Math.min(layout.formWidth, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: Math.max(76, (scroller.height - implicitHeight) / 2)
            spacing: 14
        }
    }

    BackButton {
        visible: layout.backShown
        x: 16
        y: 16
        onClicked: Router.back(layout.backOtherwise)
    }
}
