import QtQuick
import OrvaneVpn

// The protocol chooser over the settings screen on wide windows, with a holder of its own.
AppPopup {
    id: popup

    readonly property ProtocolCubit cubit: SettingsHolders.protocol(popup)

    objectName: "protocolPopup"
    width: 400
    title: qsTr("Protocol")
    message: qsTr("Choose how your device connects to Orvane VPN servers.")
    iconName: "swap_calls"
    iconColour: Theme.accent
    extra: Component {
        ProtocolOptions {
            topPadding: 18
        }
    }
    buttons: [{ text: qsTr("Done"), primary: true, action: () => popup.close() }]

    Component.onCompleted: cubit.onInit()

    // The options are made inside the popup's frame, away from this file's names.
    Binding {
        target: popup.extraItem
        property: "cubit"
        value: popup.cubit
        when: popup.extraItem !== null
    }
}
