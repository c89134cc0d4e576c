import QtQuick
import OrvaneVpn

// "/onboarding": three slides that end with the slide-to-start control, then home. Narrow
// windows swipe between whole pages; wide ones show the slide's picture beside its words and
// follow the arrow keys too.
FocusScope {
    id: screen

    readonly property OnboardingCubit cubit: OnboardingHolders.onboarding(screen)
    readonly property onboardingState slides: cubit.state
    readonly property bool split: !Router.shellLayout(width, Router.Home).tabBar
    readonly property var words: [
        { title: qsTr("Your privacy. Under lock."), text: qsTr("A secure connection, wherever you go.") },
        { title: qsTr("Servers worldwide."), text: qsTr("Pick a location, or let us choose the fastest one.") },
        { title: qsTr("One tap. Fully private."), text: qsTr("Kill Switch and auto-connect keep you covered.") }
    ]

    onSlidesChanged: if (slides.isFinished) Router.go("/home")
    Component.onCompleted: forceActiveFocus()

    Keys.onRightPressed: if (split && !slides.isLastStep) cubit.next()
    Keys.onLeftPressed: if (split) cubit.goTo(slides.step - 1)

    AppBackground {
        anchors.fill: parent
    }

    OnboardingNarrow {
        objectName: "narrowLayout"
        anchors.fill: parent
        visible: !screen.split
        step: screen.slides.step
        words: screen.words
        onChosen: step => screen.cubit.goTo(step)
        onContinueChosen: screen.cubit.next()
        onSlid: screen.cubit.finish()
    }

    OnboardingWide {
        objectName: "wideLayout"
        anchors.fill: parent
        visible: screen.split
        step: screen.slides.step
        words: screen.words
        onChosen: step => screen.cubit.goTo(step)
        onContinueChosen: screen.cubit.next()
        onSlid: screen.cubit.finish()
    }
}
