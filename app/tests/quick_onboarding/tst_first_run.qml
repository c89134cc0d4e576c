import QtQuick
import QtTest
import OrvaneVpn

// The first-run screens in the app's real window from a fresh profile: the way from the splash
// to home, both modes of the consent screen, the welcome screen's ways on, the slides and their
// keys, and the slide-to-start control.
TestCase {
    id: test

    name: "FirstRun"
    when: windowShown

    property var window

    function page(name: string): var {
        const loader = findChild(window.contentItem, name);
        verify(loader, name);
        tryVerify(() => loader.item && loader.shown && loader.opacity === 1, 3000, name + " shown");
        return loader.item;
    }

    function part(screen, name: string): var {
        const item = findChild(screen, name);
        verify(item, name);
        return item;
    }

    // The part named `name` of the slides' layout shown.
    function slidePart(screen, name: string): var {
        return part(part(screen, screen.split ? "wideLayout" : "narrowLayout"), name);
    }

    // The slides, fresh, in a window `width` wide.
    function openSlides(width: int): var {
        window.width = width;
        Router.go("/welcome");
        Router.push("/onboarding");
        const screen = page("onboardingPage");
        tryCompare(screen, "split", width >= 720);
        return screen;
    }

    function dotWidths(screen): var {
        const widths = [];
        for (let i = 0; i < 3; ++i)
            widths.push(part(slidePart(screen, "dot" + i), "mark").width);
        return widths;
    }

    function initTestCase() {
        Motion.reduced = true;
        window = Qt.createComponent("qrc:/OrvaneVpn/Main.qml").createObject(null, {width: 600, height: 860});
        verify(window);
        // The splash decides once, for a profile where nothing is done yet.
        tryCompare(Router, "location", "/consent", 10000);
    }

    function cleanupTestCase() {
        window.destroy();
    }

    function init() {
        window.width = 600;
    }

    function test_aFreshProfileGoesFromConsentThroughWelcomeAndTheSlidesToHome() {
        Router.go("/consent");
        const consent = page("consentPage");
        verify(!flags.consentAccepted);
        verify(part(consent, "acceptNote").visible);
        verify(!part(consent, "closeButton").visible);
        mouseClick(part(consent, "acceptButton"));
        tryCompare(Router, "location", "/welcome");
        verify(flags.consentAccepted);

        mouseClick(part(page("welcomePage"), "continueButton"));
        compare(Router.stack, ["/welcome", "/onboarding"]);
        const slides = page("onboardingPage");
        mouseClick(slidePart(slides, "continueButton"));
        mouseClick(slidePart(slides, "continueButton"));
        compare(slides.slides.step, 2);
        tryVerify(() => slidePart(slides, "slideToStart").opacity === 1);
        verify(!slidePart(slides, "continueButton").visible);

        const slider = slidePart(slides, "slideToStart");
        slider.forceActiveFocus();
        keyClick(Qt.Key_Space);
        tryCompare(Router, "location", "/home");
        compare(Router.stack, ["/home"]);
        verify(flags.onboardingCompleted);
    }

    function test_consentModes_data() {
        return [
            {tag: "first run", path: "/consent", page: "consentPage", note: true, accept: true, close: false},
            {tag: "review", path: "/agreement", page: "agreementPage", note: false, accept: false, close: true},
        ];
    }
    function test_consentModes(data) {
        Router.go("/home");
        Router.push(data.path);
        const screen = page(data.page);
        compare(part(screen, "title").text, "Your data stays yours");
        compare(part(screen, "acceptNote").visible, data.note);
        compare(part(screen, "acceptButton").visible, data.accept);
        compare(part(screen, "closeButton").visible, data.close);
        verify(part(screen, "privacyLink").visible);
        verify(part(screen, "termsLink").visible);
        compare(part(screen, "backButton").visible, false);
        if (data.close) {
            mouseClick(part(screen, "closeButton"));
            compare(Router.stack, ["/home"]);
        }
    }

    function test_consentIsSplitWithTheLogoFrom720_data() {
        return [{tag: "719", width: 719, split: false}, {tag: "720", width: 720, split: true}];
    }
    function test_consentIsSplitWithTheLogoFrom720(data) {
        window.width = data.width;
        Router.go("/consent");
        tryCompare(page("consentPage"), "split", data.split);
    }

    function test_welcomeLogInLandsHomeOnceSignedIn() {
        Router.go("/welcome");
        mouseClick(part(page("welcomePage"), "logInLink"));
        compare(Router.stack, ["/welcome", "/login"]);
        const login = page("loginPage");
        for (const [field, text] of [["emailField", "ann@example.com"], ["passwordField", "secret"]]) {
            const input = part(login, field).input;
            input.forceActiveFocus();
            for (const c of text)
                keyClick(c);
        }
        mouseClick(part(login, "submitButton"));
        tryCompare(Router, "location", "/home");
        compare(Router.stack, ["/home"]);
    }

    function test_welcomeButtonsWorkFromTheKeyboard() {
        Router.go("/welcome");
        const welcome = page("welcomePage");
        const continueButton = part(welcome, "continueButton");
        continueButton.forceActiveFocus();
        keyClick(Qt.Key_Tab);
        verify(part(welcome, "logInLink").activeFocus);
        keyClick(Qt.Key_Return);
        compare(Router.location, "/login");
        Router.back("/welcome");
        part(page("welcomePage"), "continueButton").forceActiveFocus();
        keyClick(Qt.Key_Enter);
        compare(Router.location, "/onboarding");
    }

    function test_slidesStepsAndDots_data() {
        return [{tag: "narrow", width: 600}, {tag: "wide", width: 1200}];
    }
    function test_slidesStepsAndDots(data) {
        const screen = openSlides(data.width);
        const titles = ["Your privacy. Under lock.", "Servers worldwide.", "One tap. Fully private."];
        for (let step = 0; step < 3; ++step) {
            mouseClick(slidePart(screen, "dot" + step));
            compare(screen.slides.step, step);
            const widths = dotWidths(screen);
            for (let i = 0; i < 3; ++i)
                compare(widths[i], i === step ? 24 : 8, "dot " + i + " on slide " + step);
            if (screen.split) {
                tryCompare(slidePart(screen, "slideTitle"), "text", titles[step]);
            } else {
                const pages = slidePart(screen, "pages");
                tryCompare(pages, "contentX", step * pages.width);
            }
            compare(slidePart(screen, "continueButton").visible, step < 2);
            tryCompare(slidePart(screen, "slideToStart"), "opacity", step === 2 ? 1 : 0);
        }
    }

    function test_theFastestMarkMovesToAnotherServerEach2600Ms() {
        const screen = openSlides(1200);
        slidePart(screen, "dot1").clicked();
        const timer = slidePart(screen, "fastestTimer");
        const mark = slidePart(screen, "fastestMark");
        compare(timer.interval, 2600);
        verify(timer.running && timer.repeat);
        for (let i = 0; i < 3; ++i) {
            const before = Qt.point(mark.at.x, mark.at.y);
            timer.triggered();
            verify(mark.at.x !== before.x || mark.at.y !== before.y, "moved on trigger " + i);
        }
    }

    function test_narrowSlidesFollowASwipe() {
        const screen = openSlides(600);
        const pages = slidePart(screen, "pages");
        waitForRendering(pages);
        mouseDrag(pages, pages.width * 0.8, pages.height / 2, -pages.width * 0.6, 0);
        tryCompare(screen.slides, "step", 1);
    }

    function test_arrowKeysTurnWideSlides() {
        const screen = openSlides(1200);
        verify(screen.activeFocus);
        keyClick(Qt.Key_Left);
        compare(screen.slides.step, 0, "left on the first slide does nothing");
        keyClick(Qt.Key_Right);
        keyClick(Qt.Key_Right);
        compare(screen.slides.step, 2);
        keyClick(Qt.Key_Right);
        compare(screen.slides.step, 2, "right on the last slide does nothing");
        compare(Router.location, "/onboarding");
        keyClick(Qt.Key_Left);
        compare(screen.slides.step, 1);
    }

    function test_slideToStartReleasedAt_data() {
        // 368 wide: 300 pixels of travel, so 84 % is 252 and 85 % is 255.
        return [
            {tag: "84 %", distance: 252, completes: false},
            {tag: "85 %", distance: 255, completes: true},
            {tag: "past the end", distance: 400, completes: true},
        ];
    }
    function test_slideToStartReleasedAt(data) {
        const screen = openSlides(600);
        slidePart(screen, "dot2").clicked();
        const slider = slidePart(screen, "slideToStart");
        slider.width = 368;
        compare(slider.travel, 300);
        const thumb = part(slider, "thumb");
        const label = part(slider, "slideLabel");
        mousePress(thumb, 30, 30);
        mouseMove(thumb, 30 + data.distance / 2, 30);
        verify(slider.offset > 0);
        verify(label.opacity < 1 && label.opacity > 0);
        mouseMove(slider, 4 + 30 + data.distance, 34);
        compare(slider.offset, Math.min(300, data.distance));
        mouseRelease(slider, 4 + 30 + data.distance, 34);
        if (data.completes) {
            compare(slider.offset, Math.min(300, data.distance), "the thumb stays");
            verify(!slider.enabled);
            tryCompare(Router, "location", "/home");
        } else {
            tryCompare(slider, "offset", 0);
            verify(slider.enabled);
            compare(Router.location, "/onboarding");
        }
    }

    function test_slideToStartCompletesFromTheKeyboard_data() {
        return [{tag: "Enter", key: Qt.Key_Return}, {tag: "Space", key: Qt.Key_Space}];
    }
    function test_slideToStartCompletesFromTheKeyboard(data) {
        const screen = openSlides(1200);
        keyClick(Qt.Key_Right);
        keyClick(Qt.Key_Right);
        const slider = slidePart(screen, "slideToStart");
        tryVerify(() => slider.visible);
        compare(slider.Accessible.name, "Slide to get started");
        // Tab from the last dot reaches the control.
        slidePart(screen, "dot2").forceActiveFocus();
        keyClick(Qt.Key_Tab);
        verify(slider.activeFocus);
        keyClick(data.key);
        tryCompare(Router, "location", "/home");
    }
}
