import QtQuick
import OrvaneVpn

// "Continue", or on the last slide the slide-to-start control; the two cross-fade.
Item {
    id: controls

    property bool lastStep

    signal continueChosen
    signal slid

    implicitHeight: slider.implicitHeight

    AppButton {
        objectName: "continueButton"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        primary: true
        text: qsTr("Continue")
        opacity: controls.lastStep ? 0 : 1
        visible: opacity > 0
        enabled: !controls.lastStep
        onClicked: controls.continueChosen()

        Behavior on opacity {
            enabled: !Motion.reduced
            NumberAnimation { duration: 250 }
        }
    }

    SlideToStart {
        id: slider

        objectName: "slideToStart"
        width: parent.width
        opacity: controls.lastStep ? 1 : 0
        visible: opacity > 0
        onCompleted: controls.slid()

        Behavior on opacity {
            enabled: !Motion.reduced
            NumberAnimation { duration: 250 }
        }
    }
}
