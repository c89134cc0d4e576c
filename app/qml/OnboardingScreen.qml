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

    onSlidesChanged: if (slides.isFinished) Router.go("/home")
    Component.onCompleted: forceActiveFocus()

    Keys.onRightPressed: if (split && !slides.isLastStep) cubit.next()
    Keys.onLeftPressed: if (split) cubit.goTo(slides.step - 1)

    AppBackground {
        anchors.fill: parent
    }

    // Only the layout shown exists, so its parts are found, and take focus, once.
    Loader {
        id: layout

        readonly property OnboardingLayout shown: item as OnboardingLayout

        anchors.fill: parent
        sourceComponent: screen.split ? wide : narrow
    }

    Binding {
        target: layout.shown
        property: "step"
        value: screen.slides.step
    }

    Connections {
        target: layout.shown

        function onChosen(step: int) {
            screen.cubit.goTo(step);
        }
        function onContinueChosen() {
            screen.cubit.next();
        }
        function onSlid() {
            screen.cubit.finish();
        }
    }

    Component {
        id: narrow

        OnboardingNarrow {
            objectName: "narrowLayout"
        }
    }

    Component {
        id: wide

        OnboardingWide {
            objectName: "wideLayout"
        }
    }
}
