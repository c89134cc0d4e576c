import QtQuick
import QtQuick.Controls
import OrvaneVpn

// "/settings/protocol": the protocol chooser as a screen of its own on narrow windows.
Item {
    id: screen

    readonly property ProtocolCubit cubit: SettingsHolders.protocol(screen)

    Component.onCompleted: {
        cubit.onInit();
        back.forceActiveFocus();
    }
    Keys.onEscapePressed: Router.back("/settings")

    AppBackground {
        anchors.fill: parent
    }

    Flickable {
        id: scroller

        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + column.y + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column

            width: Math.min(520, scroller.width - 40)
            x: (scroller.width - width) / 2
            y: 84
            spacing: 8

            Text {
                objectName: "title"
                text: qsTr("Protocol")
                color: Theme.textPrimary
                font.family: Theme.fontFamily
                font.pixelSize: 28
                font.weight: Font.Bold
            }

            Text {
                width: parent.width
                bottomPadding: 16
                text: qsTr("Choose how your device connects to Orvane VPN servers.")
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 15
                wrapMode: Text.WordWrap
            }

            ProtocolOptions {
                width: parent.width
                cubit: screen.cubit
            }
        }
    }

    BackButton {
        id: back

        x: 16
        y: 16
        onClicked: Router.back("/settings")
    }
}
