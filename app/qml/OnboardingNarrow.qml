pragma ComponentBehavior: Bound
import QtQuick
import OrvaneVpn

// The slides on a narrow window: whole pages swiped sideways, the dots and the controls below.
// A swipe asks for its slide; a slide chosen otherwise scrolls into view.
OnboardingLayout {
    id: layout

    ListView {
        id: pages

        objectName: "pages"
        anchors.top: parent.top
        anchors.bottom: footer.top
        width: parent.width
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        model: layout.words.length
        onMovementEnded: layout.chosen(Math.round(contentX / width))
        onWidthChanged: follow()
        Component.onCompleted: follow()

        function follow() {
            if (!moving)
                contentX = layout.step * width;
        }

        Connections {
            target: layout

            function onStepChanged() {
                pages.follow();
            }
        }

        delegate: Item {
            id: page

            required property int index

            width: pages.width
            height: pages.height

            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 440)
                spacing: 28

                OnboardingPicture {
                    anchors.horizontalCenter: parent.horizontalCenter
                    step: page.index
                    size: Math.min(1.1, Math.max(0.7, (pages.height - 200) / 300))
                }

                OnboardingWords {
                    width: parent.width
                    title: layout.words[page.index].title
                    body: layout.words[page.index].text
                    alignment: Text.AlignHCenter
                }
            }
        }

        Behavior on contentX {
            enabled: !Motion.reduced && !pages.moving
            NumberAnimation { duration: 450; easing.type: Easing.OutCubic }
        }
    }

    Column {
        id: footer

        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 48, 400)
        spacing: 20

        OnboardingDots {
            anchors.horizontalCenter: parent.horizontalCenter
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
