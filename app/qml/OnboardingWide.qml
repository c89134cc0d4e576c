import QtQuick
import OrvaneVpn

// The slides on a wide window: the slide's picture on one side, its words, the dots and the
// controls on the other. A new slide comes in with a page turn: it fades in, slides in from
// 8 % of the width and grows from 96 %.
OnboardingLayout {
    id: layout

    // The slide shown, and how far it has come in: 0 to 1.
    property int shownStep
    property real turn: 1

    Component.onCompleted: shownStep = step
    onStepChanged: {
        shownStep = step;
        pageTurn.restart();
    }

    NumberAnimation {
        id: pageTurn

        target: layout
        property: "turn"
        from: Motion.reduced ? 1 : 0
        to: 1
        duration: 600
        easing.type: Easing.OutCubic
    }

    Item {
        id: pictureSide

        width: parent.width * 0.5
        height: parent.height

        OnboardingPicture {
            anchors.centerIn: parent
            step: layout.shownStep
            size: Math.min(1.4, Math.max(0.8, Math.min(pictureSide.width / 340, pictureSide.height / 340)))
            opacity: layout.turn
            scale: 0.96 + 0.04 * layout.turn
            transform: Translate { x: (1 - layout.turn) * layout.width * 0.08 }
        }

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.hairline
        }
    }

    Column {
        anchors.left: pictureSide.right
        anchors.leftMargin: Math.max(40, (parent.width - pictureSide.width - width) / 2)
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(400, parent.width - pictureSide.width - 80)
        spacing: 28

        OnboardingWords {
            width: parent.width
            title: layout.words[layout.shownStep]?.title ?? ""
            body: layout.words[layout.shownStep]?.text ?? ""
            opacity: layout.turn
            scale: 0.96 + 0.04 * layout.turn
            transform: Translate { x: (1 - layout.turn) * layout.width * 0.08 }
        }

        OnboardingDots {
            count: layout.words.length
            current: layout.step
            onChosen: index => layout.chosen(index)
        }

        OnboardingControls {
            width: parent.width
            lastStep: layout.lastStep
            onContinueChosen: layout.continueChosen()
            onSlid: layout.slid()
        }
    }
}
