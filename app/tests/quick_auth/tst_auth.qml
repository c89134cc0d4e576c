import QtQuick
import QtTest
import OrvaneVpn

// The four sign-in screens in the app's real window, over a scripted account: the field and
// banner texts, the busy buttons, and the ways between the screens.
TestCase {
    id: test

    name: "SignInScreens"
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

    function type(field, text: string) {
        field.input.forceActiveFocus();
        field.input.selectAll();
        keyClick(Qt.Key_Backspace);
        for (const c of text)
            keyClick(c);
    }

    function tap(item) {
        mouseClick(item);
    }

    function bannerOf(screen): var {
        return part(screen, "banner");
    }

    function openOverHome(path: string) {
        Router.go("/home");
        Router.push(path);
    }

    function initTestCase() {
        window = Qt.createComponent("qrc:/OrvaneVpn/Main.qml").createObject(null, {width: 800, height: 860});
        verify(window);
        waitForRendering(window.contentItem);
    }

    function cleanupTestCase() {
        window.destroy();
    }

    function init() {
        session.release();
    }

    function test_loginFieldErrors_data() {
        return [
            {tag: "blank e-mail, no password", email: "   ", password: "", emailError: "Enter your email", passwordError: "Enter your password"},
            {tag: "one-letter last part", email: "ann@example.c", password: "pw", emailError: "Enter a valid email address", passwordError: ""},
            {tag: "no password", email: "ann@example.com", password: "", emailError: "", passwordError: "Enter your password"},
        ];
    }
    function test_loginFieldErrors(data) {
        openOverHome("/login");
        const screen = page("loginPage");
        const calls = session.callCount;
        type(part(screen, "emailField"), data.email);
        type(part(screen, "passwordField"), data.password);
        const button = part(screen, "submitButton");
        compare(button.opacity < 1, data.email.trim() === "" || data.password === "", "dimmed while the form is incomplete");
        tap(button);
        compare(part(screen, "emailField").errorText, data.emailError);
        compare(part(screen, "passwordField").errorText, data.passwordError);
        compare(session.callCount, calls);
        // Editing a field clears its error.
        type(part(screen, "emailField"), "x");
        compare(part(screen, "emailField").errorText, "");
    }

    function test_loginBanners_data() {
        return [
            {tag: "account not found", kind: "accountNotFound", title: "Account not found", text: "We couldn’t find an account with this email. Check the spelling and try again."},
            {tag: "wrong password", kind: "unauthorized", title: "Incorrect password", text: "Check your password and try again, or reset it."},
            {tag: "offline", kind: "network", title: "No internet connection", text: "Check your Wi-Fi or mobile data and try again."},
            {tag: "other", kind: "other", title: "Something went wrong", text: "Please try again in a moment."},
        ];
    }
    function test_loginBanners(data) {
        openOverHome("/login");
        const screen = page("loginPage");
        session.failNext(data.kind);
        type(part(screen, "emailField"), "ann@example.com");
        type(part(screen, "passwordField"), "secret");
        tap(part(screen, "submitButton"));
        const banner = bannerOf(screen);
        tryCompare(banner, "opacity", 1);
        compare(part(banner, "bannerTitle").text, data.title);
        compare(part(banner, "bannerText").text, data.text);
        compare(Router.location, "/login");
        type(part(screen, "passwordField"), "secret2");
        tryCompare(banner, "opacity", 0);
    }

    function test_loginIsBusyThenReturns() {
        openOverHome("/login");
        const screen = page("loginPage");
        type(part(screen, "emailField"), "  ann@example.com ");
        type(part(screen, "passwordField"), "secret");
        const calls = session.callCount;
        session.hold();
        const button = part(screen, "submitButton");
        tap(button);
        compare(part(button, "buttonLabel").text, "Logging In…");
        verify(!part(screen, "emailField").enabled);
        verify(!part(screen, "forgotLink").enabled);
        verify(!part(screen, "createLink").enabled);
        tap(button);
        compare(session.callCount, calls + 1);
        compare(session.lastEmail(), "ann@example.com");
        session.release();
        tryCompare(Router, "location", "/home");
    }

    function test_registerTexts_data() {
        return [
            {tag: "all empty", email: "", password: "", confirm: "", errors: ["Enter your email", "Enter your password", "Repeat your password"]},
            {tag: "7 characters", email: "ann@example.com", password: "1234567", confirm: "1234567", errors: ["", "Use at least 8 characters", ""]},
            {tag: "differs in case", email: "ann@example.com", password: "Password1", confirm: "password1", errors: ["", "", "Passwords don’t match"]},
        ];
    }
    function test_registerTexts(data) {
        openOverHome("/register");
        const screen = page("registerPage");
        const fields = ["emailField", "passwordField", "confirmField"].map(name => part(screen, name));
        type(fields[0], data.email);
        type(fields[1], data.password);
        type(fields[2], data.confirm);
        tap(part(screen, "submitButton"));
        compare(fields.map(f => f.errorText), data.errors);
    }

    function test_registerTakenEmailThenCreated() {
        openOverHome("/register");
        const screen = page("registerPage");
        type(part(screen, "emailField"), "ann@example.com");
        type(part(screen, "passwordField"), "12345678");
        type(part(screen, "confirmField"), "12345678");
        session.failNext("emailTaken");
        tap(part(screen, "submitButton"));
        const banner = bannerOf(screen);
        tryCompare(banner, "opacity", 1);
        compare(part(banner, "bannerTitle").text, "Email already registered");
        compare(part(banner, "bannerText").text, "An account with this email already exists. Log in instead, or reset the password.");
        session.failNext("weakPassword");
        tap(part(screen, "submitButton"));
        tryCompare(part(banner, "bannerTitle"), "text", "Password too weak");
        compare(part(banner, "bannerText").text, "Choose a longer password that is harder to guess.");
        type(part(screen, "emailField"), "bob@example.com");
        tryCompare(banner, "opacity", 0);
        session.hold();
        tap(part(screen, "submitButton"));
        compare(part(part(screen, "submitButton"), "buttonLabel").text, "Creating Account…");
        session.release();
        tryCompare(Router, "location", "/home");
    }

    function test_betweenTheScreens() {
        openOverHome("/login");
        let login = page("loginPage");
        type(part(login, "emailField"), " ann@example.com ");
        tap(part(login, "forgotLink"));
        compare(Router.location, "/login/reset");
        const reset = page("resetPasswordPage");
        compare(part(reset, "emailField").text, "ann@example.com");
        tap(part(reset, "backButton"));
        compare(Router.location, "/login");
        login = page("loginPage");
        compare(part(login, "emailField").text, " ann@example.com ", "the log-in form kept its text");
        tap(part(login, "createLink"));
        compare(Router.stack, ["/home", "/register"]);
        const register = page("registerPage");
        tap(part(register, "loginLink"));
        compare(Router.stack, ["/home", "/login"]);
        tap(part(page("loginPage"), "backButton"));
        compare(Router.location, "/home");
    }

    function test_resetSendsAndResends() {
        openOverHome("/login");
        Router.push("/login/reset", "");
        const screen = page("resetPasswordPage");
        tap(part(screen, "submitButton"));
        compare(part(screen, "emailField").errorText, "Enter your email");
        type(part(screen, "emailField"), "ann@example.com");
        session.failNext("network");
        tap(part(screen, "submitButton"));
        tryCompare(part(bannerOf(screen), "bannerTitle"), "text", "No internet connection");
        session.hold();
        tap(part(screen, "submitButton"));
        compare(part(part(screen, "submitButton"), "buttonLabel").text, "Sending…");
        session.release();
        tryCompare(part(screen, "sentFace"), "opacity", 1);
        compare(part(screen, "sentText").text, "We sent a reset link to ann@example.com. Open it on this device to create a new password.");
        session.hold();
        tap(part(screen, "resendLink"));
        tryCompare(part(screen, "sendingFace"), "opacity", 1);
        verify(!part(screen, "resendLink").enabled);
        session.release();
        tryCompare(part(screen, "sentFace"), "opacity", 1);
        compare(session.lastOperation(), "sendPasswordReset");
        tap(part(screen, "backToLoginButton"));
        compare(Router.location, "/login");
    }

    function test_signInLink_data() {
        return [
            {tag: "signed in", path: "/login/link?token=a.b.c", fail: "", calls: 1},
            {tag: "refused", path: "/login/link?token=a.b.c", fail: "unauthorized", calls: 1},
            {tag: "no token", path: "/login/link", fail: "", calls: 0},
        ];
    }
    function test_signInLink(data) {
        Router.go("/home");
        const calls = session.callCount;
        if (data.fail !== "")
            session.failNext(data.fail);
        session.hold();
        Router.push(data.path);
        const screen = page("magicLinkPage");
        if (data.calls > 0)
            compare(part(screen, "linkTitle").text, "Please wait, signing you in…");
        session.release();
        if (data.fail === "" && data.calls > 0) {
            tryCompare(Router, "location", "/home");
        } else {
            tryCompare(part(screen, "linkTitle"), "text", "We couldn't sign you in automatically. Please log in manually.");
            tap(part(screen, "loginButton"));
            compare(Router.location, "/login");
        }
        compare(session.callCount, calls + data.calls);
    }
}
