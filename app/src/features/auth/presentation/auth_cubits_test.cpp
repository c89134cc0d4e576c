/*
 * Drives the four authentication form holders and the email validator against a scripted session
 * repository, a recording analytics tracker and counted legal links. The tests check states,
 * repository calls and tracked events. init gives each test a fresh repository; hold and release
 * let a test observe a holder in the middle of a submission, while failNext or `failures` script a
 * rejection. Submissions finish in a later turn of the event loop, so waitFor spins it until the
 * published state matches. Data-driven tests cover validation messages, failure banners and
 * magic-link outcomes row by row.
 */
#include <QSignalSpy>
#include <QTest>

#include "features/auth/presentation/auth_form_errors.h"
#include "features/auth/presentation/email_validator.h"
#include "features/auth/presentation/login_cubit.h"
#include "features/auth/presentation/magic_link_cubit.h"
#include "features/auth/presentation/register_cubit.h"
#include "features/auth/presentation/reset_password_cubit.h"
#include "testing/scripted_repositories.h"
#include "testing/scripted_session_repository.h"

namespace {

// Builds an expected event from a Latin-1 name and optional parameters, to compare with what the
// tracker recorded.
AnalyticsEvent tracked(const char* name, QVariantMap params = {}) {
  return {QString::fromLatin1(name), std::move(params)};
}

}  // namespace

// Lets these types travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(AuthBanner)
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(std::optional<QString>)

class AuthCubitsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedSessionRepository> session_;
  // Shared by all tests. init clears the tracked events, but the legal-link counts are never
  // reset, and only one test reads them.
  RecordingTracker tracker_;
  CountingLegalLinks legal_;

  // Runs the event loop until the holder publishes a state that `done` accepts.
  template <typename Cubit, typename Done>
  void waitFor(Cubit& cubit, Done done) {
    // Gives up after five seconds, failing the test if the state never matched.
    QVERIFY(QTest::qWaitFor([&] { return done(cubit.state()); }, 5000));
  }

 private slots:
  void init() {
    // A fresh repository per test drops earlier calls, holds and scripted failures.
    session_ = std::make_unique<ScriptedSessionRepository>();
    tracker_.events.clear();
  }

  void emailValidator_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << u"ann@example.com"_qs << true;
    // Whitespace around the address is trimmed before the check.
    QTest::newRow("spaces around") << u"  ann@example.com \t"_qs << true;
    QTest::newRow("subdomain") << u"a.b+c@mail.example.co"_qs << true;
    // The part after the last dot needs at least two characters.
    QTest::newRow("one-letter last part") << u"ann@example.c"_qs << false;
    QTest::newRow("no dot after @") << u"ann@example"_qs << false;
    QTest::newRow("no @") << u"ann.example.com"_qs << false;
    QTest::newRow("two @") << u"ann@b@example.com"_qs << false;
    QTest::newRow("space inside") << u"an n@example.com"_qs << false;
    // Any whitespace inside rejects the address, not only an ASCII space.
    QTest::newRow("no-break space inside") << u"an\u00A0n@example.com"_qs << false;
    QTest::newRow("nothing before @") << u"@example.com"_qs << false;
    QTest::newRow("blank") << u"   "_qs << false;
  }
  void emailValidator() {
    QFETCH(QString, text);
    QTEST(EmailValidator::isValid(text), "valid");
  }

  void everyFailureHasItsBanner_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<AuthBanner>("banner");
    // Each row expects a shown banner built from the given title, text and icon.
    const auto row = [](const char* name, Failure failure, const char* title, const char* text,
                        const char* icon) {
      QTest::newRow(name) << failure
                          << AuthBanner{true, QString::fromUtf8(title), QString::fromUtf8(text),
                                        QString::fromLatin1(icon)};
    };
    // The failure's message never reaches the banner; the failure's type alone picks title, text
    // and icon.
    const QString m = u"scripted"_qs;
    row("account not found", AccountNotFoundFailure{m}, "Account not found",
        "We couldn’t find an account with this email. Check the spelling and try again.",
        "person_search");
    row("unauthorized", UnauthorizedFailure{m}, "Incorrect password",
        "Check your password and try again, or reset it.", "lock");
    row("network", NetworkFailure{m}, "No internet connection",
        "Check your Wi-Fi or mobile data and try again.", "wifi_off");
    row("email taken", EmailTakenFailure{m}, "Email already registered",
        "An account with this email already exists. Log in instead, or reset the password.",
        "alternate_email");
    row("weak password", WeakPasswordFailure{m}, "Password too weak",
        "Choose a longer password that is harder to guess.", "password");
    // Failures without a banner of their own all share this generic one.
    const char* unknownTitle = "Something went wrong";
    const char* unknownText = "Please try again in a moment.";
    row("server", ServerFailure{m, 500}, unknownTitle, unknownText, "error_outline");
    row("platform", PlatformFailure{m, u"x"_qs}, unknownTitle, unknownText, "error_outline");
    row("cancelled", CancelledFailure{m}, unknownTitle, unknownText, "error_outline");
    row("unknown", UnknownFailure{m}, unknownTitle, unknownText, "error_outline");
  }
  // Through a real log-in, so that the failure's way to the banner and the event is covered.
  void everyFailureHasItsBanner() {
    QFETCH(Failure, failure);
    QFETCH(AuthBanner, banner);
    // The first repository call fails with this row's failure.
    session_->failures = {failure};
    LoginCubit login(*session_, tracker_, legal_);
    login.emailChanged(u"ann@example.com"_qs);
    login.passwordChanged(u"secret"_qs);
    login.submit();
    // Waits for the submission to finish, whatever its outcome.
    waitFor(login, [](const LoginState& s) { return !s.isSubmitting; });
    QCOMPARE(login.state().banner(), banner);
    QVERIFY(!login.state().isSignedIn);
    // The failure event carries the method and the failure's reason name.
    QCOMPARE(tracker_.events.last(),
             tracked("login_failed", {{"method", "password"}, {"reason", failureReason(failure)}}));
  }

  void loginValidation_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("emailError");
    QTest::addColumn<QString>("passwordError");
    // A blank e-mail is empty once trimmed, so it gets the empty-field message, not the invalid
    // one.
    QTest::newRow("blank e-mail, no password")
        << u"  "_qs << QString() << u"Enter your email"_qs << u"Enter your password"_qs;
    QTest::newRow("one-letter last part")
        << u"ann@example.c"_qs << u"pw"_qs << u"Enter a valid email address"_qs << QString();
    QTest::newRow("no password") << u"ann@example.com"_qs << QString() << QString()
                                 << u"Enter your password"_qs;
  }
  void loginValidation() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    LoginCubit login(*session_, tracker_, legal_);
    login.emailChanged(email);
    login.passwordChanged(password);
    // Invalid fields set their errors at once in submit, and the holder never turns busy.
    login.submit();
    QTEST(login.state().emailErrorText(), "emailError");
    QTEST(login.state().passwordErrorText(), "passwordError");
    QVERIFY(!login.state().isSubmitting);
    // A short wait shows that no request starts in a later turn either.
    QTest::qWait(20);
    QCOMPARE(session_->callCount(), 0);
    QVERIFY(tracker_.events.isEmpty());
  }

  void loginSendsTheTrimmedEmailAndThePasswordAsTyped() {
    LoginCubit login(*session_, tracker_, legal_);
    login.emailChanged(u"  ann@example.com  "_qs);
    login.passwordChanged(u" short "_qs);  // no length rule when logging in
    QVERIFY(login.state().canSubmit());
    // hold keeps the request pending so the busy state can be observed.
    session_->hold();
    login.submit();
    QVERIFY(login.state().isSubmitting);
    QVERIFY(!login.state().canSubmit());
    login.submit();  // a second tap while busy is ignored
    // The request starts in a later turn, hence the polling wait for the single call.
    QTRY_COMPARE(session_->callCount(), 1);
    session_->release();
    waitFor(login, [](const LoginState& s) { return s.isSignedIn; });
    QVERIFY(!login.state().isSubmitting);
    QCOMPARE(session_->callCount(), 1);
    // The e-mail is sent trimmed; the password is sent exactly as typed.
    QCOMPARE(session_->calls[0].email, u"ann@example.com"_qs);
    QCOMPARE(session_->calls[0].password, u" short "_qs);
    QCOMPARE(tracker_.events,
             (QList{tracked("login_submit"), tracked("login", {{"method", "password"}})}));
  }

  void editingClearsThatFieldsErrorAndTheBanner() {
    // Only the second submit reaches the repository, because the first one fails validation.
    session_->failNext(u"unauthorized"_qs);
    LoginCubit login(*session_, tracker_, legal_);
    login.submit();
    // Editing the e-mail clears only its own error; the password's error stays.
    login.emailChanged(u"ann@example.com"_qs);
    QCOMPARE(login.state().emailErrorText(), QString());
    QCOMPARE(login.state().passwordErrorText(), u"Enter your password"_qs);
    login.passwordChanged(u"pw"_qs);
    login.submit();
    waitFor(login, [](const LoginState& s) { return s.banner().shown; });
    // Any field edit hides the banner.
    login.passwordChanged(u"pw2"_qs);
    QVERIFY(!login.state().banner().shown);
    login.togglePasswordVisibility();
    QVERIFY(login.state().isPasswordVisible);
    login.openTermsOfUse();
    login.openPrivacyPolicy();
    QCOMPARE(legal_.termsOpened, 1);
    QCOMPARE(legal_.privacyOpened, 1);
  }

  void registerValidation_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("emailError");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("confirmError");
    const QString ok = u"ann@example.com"_qs;
    QTest::newRow("all empty") << QString() << QString() << QString() << u"Enter your email"_qs
                               << u"Enter your password"_qs << u"Repeat your password"_qs;
    // Registration needs at least 8 characters.
    QTest::newRow("7 characters") << ok << u"1234567"_qs << u"1234567"_qs << QString()
                                  << u"Use at least 8 characters"_qs << QString();
    // "1234567 " is 8 characters once its space counts, so it passes the length rule, but the
    // confirmation must match exactly.
    QTest::newRow("7 characters and a space is 8")
        << ok << u"1234567 "_qs << u"1234567"_qs << QString() << QString()
        << u"Passwords don’t match"_qs;
    // The match is case-sensitive.
    QTest::newRow("differs only in case") << ok << u"Password1"_qs << u"password1"_qs << QString()
                                          << QString() << u"Passwords don’t match"_qs;
    QTest::newRow("bad e-mail") << u"ann@"_qs << u"12345678"_qs << u"12345678"_qs
                                << u"Enter a valid email address"_qs << QString() << QString();
  }
  void registerValidation() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    RegisterCubit form(*session_, tracker_, legal_);
    form.emailChanged(email);
    form.passwordChanged(password);
    form.confirmChanged(confirm);
    form.submit();
    QTEST(form.state().emailErrorText(), "emailError");
    QTEST(form.state().passwordErrorText(), "passwordError");
    QTEST(form.state().confirmErrorText(), "confirmError");
    QTest::qWait(20);
    QCOMPARE(session_->callCount(), 0);
  }

  void registerWithEightCharactersCreatesTheAccount() {
    RegisterCubit form(*session_, tracker_, legal_);
    form.emailChanged(u" ann@example.com"_qs);
    form.passwordChanged(u"12345678"_qs);
    // Submitting is possible only once the confirmation is filled in.
    QVERIFY(!form.state().canSubmit());
    form.confirmChanged(u"12345678"_qs);
    QVERIFY(form.state().canSubmit());
    session_->hold();
    form.submit();
    QVERIFY(form.state().isSubmitting);
    QVERIFY(!form.state().canSubmit());
    session_->release();
    waitFor(form, [](const RegisterState& s) { return s.isRegistered; });
    QCOMPARE(session_->calls[0].operation, u"registerAccount"_qs);
    // The leading space is trimmed before the call.
    QCOMPARE(session_->calls[0].email, u"ann@example.com"_qs);
    QCOMPARE(tracker_.events,
             (QList{tracked("register_submit"), tracked("register", {{"method", "password"}})}));
  }

  void registerRejectedForATakenEmailShowsTheBannerUntilAnEdit() {
    session_->failNext(u"emailTaken"_qs);
    RegisterCubit form(*session_, tracker_, legal_);
    form.emailChanged(u"ann@example.com"_qs);
    form.passwordChanged(u"12345678"_qs);
    form.confirmChanged(u"12345678"_qs);
    form.submit();
    waitFor(form, [](const RegisterState& s) { return !s.isSubmitting; });
    QCOMPARE(form.state().banner().title, u"Email already registered"_qs);
    QVERIFY(!form.state().isRegistered);
    QCOMPARE(tracker_.events.last(),
             tracked("register_failed", {{"method", "password"}, {"reason", "email_taken"}}));
    // An edit to the confirmation alone also clears the banner.
    form.confirmChanged(u"123456789"_qs);
    QVERIFY(!form.state().banner().shown);
    form.toggleConfirmVisibility();
    // Each password field has its own visibility toggle.
    QVERIFY(form.state().isConfirmVisible && !form.state().isPasswordVisible);
  }

  void resetStartsFilledInAndResends() {
    // The given e-mail is shown as passed in, but the sent text and the recorded call use it
    // trimmed.
    ResetPasswordCubit reset(*session_, tracker_, u" ann@example.com "_qs);
    QCOMPARE(reset.state().email, u" ann@example.com "_qs);
    QVERIFY(reset.state().canSubmit());
    session_->hold();
    reset.submit();
    QVERIFY(reset.state().isSending);
    QVERIFY(!reset.state().canSubmit());
    session_->release();
    waitFor(reset, [](const ResetPasswordState& s) { return s.isSent; });
    QCOMPARE(reset.state().sentText(),
             u"We sent a reset link to ann@example.com. Open it on this device to create a new "
             u"password."_qs);
    session_->hold();
    // Resend clears isSent while the new request is in flight.
    reset.resend();
    QVERIFY(!reset.state().isSent);
    QVERIFY(reset.state().isSending);
    session_->release();
    waitFor(reset, [](const ResetPasswordState& s) { return s.isSent && !s.isSending; });
    QCOMPARE(session_->callCount(), 2);
    QCOMPARE(session_->calls[1].email, u"ann@example.com"_qs);
    // Each successful send tracks one event, with no parameters.
    QCOMPARE(tracker_.events,
             (QList{tracked("password_reset_sent"), tracked("password_reset_sent")}));
  }

  void resetChecksTheEmailAndReportsAFailure() {
    ResetPasswordCubit reset(*session_, tracker_, QString());
    QVERIFY(!reset.state().canSubmit());
    reset.submit();
    QCOMPARE(reset.state().emailErrorText(), u"Enter your email"_qs);
    // Editing clears the error without checking again; only the next submit checks the format.
    reset.emailChanged(u"ann@example.c"_qs);
    QCOMPARE(reset.state().emailErrorText(), QString());
    reset.submit();
    QCOMPARE(reset.state().emailErrorText(), u"Enter a valid email address"_qs);
    QCOMPARE(session_->callCount(), 0);
    // Only a well-formed address reaches the repository, so the scripted network failure applies
    // to the third submit.
    session_->failNext(u"network"_qs);
    reset.emailChanged(u"ann@example.com"_qs);
    reset.submit();
    waitFor(reset, [](const ResetPasswordState& s) { return !s.isSending; });
    QVERIFY(!reset.state().isSent);
    QCOMPARE(reset.state().banner().title, u"No internet connection"_qs);
    // Failed validation tracks nothing; only the repository's failure is recorded.
    QCOMPARE(
        tracker_.events,
        (QList{tracked("password_reset_failed", {{"reason", failureReason(NetworkFailure{})}})}));
  }

  void magicLink_data() {
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QString>("failNext");  // "" for success
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("calls");
    QTest::addColumn<AnalyticsEvent>("tracked");
    // A missing or empty token fails without calling the repository.
    QTest::newRow("no token") << std::optional<QString>() << QString() << false << 0
                              << tracked("magic_link_failed", {{"reason", "no_token"}});
    QTest::newRow("empty token") << std::optional<QString>(u""_qs) << QString() << false << 0
                                 << tracked("magic_link_failed", {{"reason", "no_token"}});
    QTest::newRow("signed in") << std::optional<QString>(u"a.b.c"_qs) << QString() << true << 1
                               << tracked("login", {{"method", "link"}});
    QTest::newRow("refused") << std::optional<QString>(u"a.b.c"_qs) << u"unauthorized"_qs << false
                             << 1
                             << tracked("magic_link_failed",
                                        {{"reason", failureReason(UnauthorizedFailure{})}});
  }
  void magicLink() {
    QFETCH(std::optional<QString>, token);
    QFETCH(QString, failNext);
    QFETCH(bool, signedIn);
    if (!failNext.isEmpty()) session_->failNext(failNext);
    MagicLinkCubit link(*session_, tracker_, token);
    // The holder reports signing in from construction, before onInit starts any work.
    QVERIFY(link.state().isSigningIn());
    link.onInit();
    link.onInit();  // once only
    waitFor(link, [](const MagicLinkState& s) { return !s.isSigningIn(); });
    QCOMPARE(link.state().isSignedIn(), signedIn);
    QCOMPARE(link.state().hasFailed(), !signedIn);
    // Extra time lets a second attempt show up in the call count.
    QTest::qWait(20);
    QTEST(session_->callCount(), "calls");
    // The token reaches the repository unchanged.
    if (session_->callCount() > 0) QCOMPARE(session_->calls[0].token, *token);
    // Exactly one event for each outcome, success or failure.
    QCOMPARE(tracker_.events.size(), 1);
    QTEST(tracker_.events[0], "tracked");
  }

  void aClosedScreensHolderIsLeftAlone() {
    session_->hold();
    auto login = std::make_unique<LoginCubit>(*session_, tracker_, legal_);
    login->emailChanged(u"ann@example.com"_qs);
    login->passwordChanged(u"pw"_qs);
    login->submit();
    // The holder is destroyed while its request is pending; the late result must neither be
    // tracked nor touch the holder.
    login.reset();
    session_->release();
    QTest::qWait(20);
    // Only the submit event is recorded, neither a login nor a failure.
    QCOMPARE(tracker_.events, (QList{tracked("login_submit")}));
  }
};

QTEST_GUILESS_MAIN(AuthCubitsTest)
#include "auth_cubits_test.moc"
