import QtQuick
import OrvaneVpn

// Tells the user that a tunnel failed, each time the home screen's holder says so.
AppPopup {
    id: popup

    property bool offersSettings: false

    function showFailure(failureTitle: string, failureMessage: string, settings: bool) {
        title = failureTitle;
        message = failureMessage;
        offersSettings = settings;
        open();
    }

    iconName: "error_outline"
    buttons: {
        const list = [];
        if (popup.offersSettings) {
            list.push({
                text: qsTr("Open System Settings"),
                primary: true,
                action: () => {
                    popup.close();
                    Home.openExtensionSettings();
                }
            });
        }
        list.push({ text: qsTr("Close"), primary: false, action: () => popup.close() });
        return list;
    }
}
