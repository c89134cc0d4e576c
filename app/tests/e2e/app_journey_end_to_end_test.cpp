// A person's first days with the app, in its window (offscreen), against the real tunnel service
// in a lab of its own and the lab's identity platform: a first run from a clean profile through
// the terms, the welcome and the slides; a country found by search, starred and picked while
// connected, with the tunnel moving there; the kill switch turned on in settings and armed by
// the service; an account logged out of and back into from settings; the logs shared into
// Downloads. Pictures of the window land in <build>/screenshots/journey-*.png.
#include <QtQml/qqmlextensionplugin.h>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/di/service_registry.h"
#include "core/utils/clock.h"
#include "identity_lab.h"
#include "lab_helper.h"
#include "sandboxed_service.h"
#include "shared/data/auth/firebase_auth_rest_client.h"
#include "shared/data/services/preference_keys.h"
#include "shared/data/session/cloud_functions_client.h"
#include "shared/data/session/session_repository_impl.h"
#include "testing/scripted_session_repository.h"
#include "vpn_client/service_vpn_platform.h"
#include "vpn_client/unix_socket_transport.h"
#include "window_driver.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

constexpr int kStartUpMs = 60'000;
// A connect in the lab takes about a second; a loaded machine takes far longer.
constexpr int kConnectMs = 90'000;
// One round trip to the identity emulator, a Java program beside everything else.
constexpr int kPlatformMs = 60'000;

const QString kProtected = QStringLiteral("You're protected");
const QString kPassword = QStringLiteral("journey-horse-9");

}  // namespace

class AppJourneyEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs first, before any test slot, and builds the one window, lab, service and identity
  // emulator that every later slot goes on using, so the slots depend on one another's leftovers
  // in the order they are declared.
  void initTestCase() {
    QVERIFY(home_.isValid());
    // A clean profile: the preferences, the log and Downloads all live in a home of the test's.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/.local/share")).toUtf8());
    // Made up front because sharedLogsLandInDownloads looks for the shared folder here; mkpath
    // also succeeds when the folder already exists.
    QVERIFY(QDir(home_.path()).mkpath(QStringLiteral("Downloads")));

    // The network lab comes up before the service, since SandboxedService is built over it.
    auto labUp = lab_.up();
    QVERIFY2(labUp, qPrintable(labUp ? QString() : labUp.error()));
    service_ = std::make_unique<SandboxedService>(lab_);
    auto started = service_->start();
    QVERIFY2(started, qPrintable(started ? QString() : started.error()));
    auto identityUp = identity_.up();
    QVERIFY2(identityUp, qPrintable(identityUp ? QString() : identityUp.error()));

    // The auth client keeps its session in the test's secure store; the functions client asks it
    // for an id token through the lambda on each call, so it always uses the current session's
    // token rather than one taken here.
    auth_ = std::make_unique<FirebaseAuthRestClient>(*store_.store, clock_, identity_.endpoints());
    functions_ = std::make_unique<CloudFunctionsClient>([this] { return auth_->idToken(); },
                                                        identity_.functions());
    // Unlike the other window tests, markFirstRunDone is not called, so with the clean profile the
    // app starts on its first run.
    registry_ = std::make_unique<ServiceRegistry>(
        std::make_unique<ServiceVpnPlatform>(UnixSocketTransport(service_->socketPath())),
        home_.filePath(QStringLiteral("preferences.ini")),
        std::make_unique<SessionRepositoryImpl>(*auth_, *functions_, *store_.store),
        std::make_unique<CountingLegalLinks>());
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = WindowDriver::openApp(*registry_, *engine_);
    QVERIFY(window_);
    // Wide enough for the servers list to stand beside home as a panel, which the country test
    // needs.
    window_->resize(1200, 800);
    driver_ = std::make_unique<WindowDriver>(window_);
  }

  // Runs even when initTestCase failed part way; registry_ being set means the service was
  // started, so the two calls have a service to reach.
  void cleanupTestCase() {
    if (registry_) {
      (void)service_->call(R"({"cmd":"killSwitch","args":{"on":false}})");
      (void)service_->call(R"({"cmd":"disconnect"})");
    }
    // The engine goes before the registry it was attached to, and the functions client before the
    // auth client its lambda reads.
    engine_.reset();
    registry_.reset();
    functions_.reset();
    auth_.reset();
    if (service_) service_->stop();
    service_.reset();
    identity_.down();
    lab_.down();
  }

  void aFirstRunGoesThroughTheTermsTheWelcomeAndTheSlidesToHome() {
    // A clean profile with no first run recorded puts the router on the terms before anything
    // else.
    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/consent"),
                              kStartUpMs);
    QQuickItem* consent = shownPage("consentPage");
    screenshot(QStringLiteral("consent"));
    driver_->click(driver_->item("acceptButton", consent));

    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/welcome"), 5000);
    QVERIFY(registry_->preferences().getBool(preference_keys::consentAccepted));
    driver_->click(driver_->item("continueButton", shownPage("welcomePage")));

    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/onboarding"), 5000);
    QQuickItem* slides = shownPage("onboardingPage");
    // Two slides end in a continue button; each button is looked up again and waited on because
    // the next slide fades in before it can take a click.
    for (int step = 0; step < 2; ++step) {
      QQuickItem* next = driver_->item("continueButton", slides);
      QTRY_VERIFY_WITH_TIMEOUT(next && next->isVisible() && next->opacity() == 1.0, 5000);
      driver_->click(next);
    }
    QQuickItem* slider = driver_->item("slideToStart", slides);
    QTRY_VERIFY_WITH_TIMEOUT(slider && slider->isVisible() && slider->opacity() == 1.0, 5000);
    screenshot(QStringLiteral("last-slide"));
    // Dragging the thumb by the slider's whole width carries it to the far end.
    driver_->drag(driver_->item("thumb", slider), QPointF(slider->width(), 0));

    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/home"), 5000);
    QVERIFY(registry_->preferences().getBool(preference_keys::onboardingCompleted));
  }

  void aCountryFoundBySearchIsStarredAndPickedWhileConnectedAndTheTunnelMoves() {
    QQuickItem* shell = shownPage("shellPage");
    QVERIFY(shell);
    driver_->click(driver_->item("connectDial", shell));
    QTRY_COMPARE_WITH_TIMEOUT(driver_->text("homeTitle", shell), kProtected, kConnectMs);
    // Somewhere else than where the fastest location put the tunnel, found by one of its
    // cities.
    const bool inTheNetherlands = serviceState()[QStringLiteral("country")].toString().toLower() ==
                                  QStringLiteral("nl");
    const QString target = inTheNetherlands ? QStringLiteral("de") : QStringLiteral("nl");
    const QString city = inTheNetherlands ? QStringLiteral(" FRANKF ") : QStringLiteral(" AMSTER ");

    // At 1200 pixels the list stands beside home as a panel; a city finds its country.
    QQuickItem* panel = driver_->item("serversPanel", shell);
    QVERIFY(panel && panel->isVisible());
    // The spaces and capitals mean the row only shows if the search trims the text and ignores
    // case.
    driver_->type(driver_->item("searchInput", panel), city);
    const QByteArray rowName = "serverRow_" + target.toLatin1();
    QQuickItem* row = nullptr;
    // The row is kept from inside the condition so the clicks below use the item that passed the
    // check.
    QTRY_VERIFY_WITH_TIMEOUT((row = driver_->item(rowName.constData(), panel)) && row->isVisible(),
                             5000);
    // While a search is typed, the fastest location's row must be absent or hidden.
    QVERIFY(!driver_->item("fastestRow", panel) || !driver_->item("fastestRow", panel)->isVisible());
    driver_->click(driver_->item("starButton", row));
    QTRY_VERIFY_WITH_TIMEOUT(row->property("starred").toBool(), 5000);
    QVERIFY(registry_->preferences()
                .getStringList(preference_keys::favoriteServers)
                .contains(target));
    screenshot(QStringLiteral("search"));

    driver_->click(row);
    QQuickItem* popup = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((popup = driver_->openPopup("switchServerPopup")), 5000);
    screenshot(QStringLiteral("switch"));
    driver_->click(driver_->button(popup, QStringLiteral("Switch")));
    // Node ids begin with the country code and a hyphen, as in "de-fra-1", so "de-" matches any
    // node of Germany.
    QTRY_VERIFY_WITH_TIMEOUT(
        serviceState()[QStringLiteral("node_id")].toString().startsWith(target + u'-'), kConnectMs);
    // The node id can change before the new tunnel is up, so the phase is waited on separately.
    QTRY_COMPARE_WITH_TIMEOUT(serviceState()[QStringLiteral("phase")].toString(),
                              QStringLiteral("connected"), kConnectMs);
    QTRY_COMPARE_WITH_TIMEOUT(driver_->text("homeTitle", shell), kProtected, kConnectMs);
  }

  void theKillSwitchTurnedOnInSettingsIsArmedByTheService() {
    QVERIFY(registry_->router().selectTab(AppRouter::Settings));
    QQuickItem* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((row = driver_->item("killSwitchRow")) && row->isVisible(), 5000);
    // Clicking before the blocks stop moving would land beside the row.
    QTest::qWait(1000);  // the blocks slide in
    driver_->click(row);
    QTRY_VERIFY_WITH_TIMEOUT(registry_->vpnSettings().load().killSwitch, 5000);
    // First the app's own setting is saved, then the service is asked for its status; the tunnel
    // is still up from the country test, so it must report one.
    QTRY_VERIFY_WITH_TIMEOUT(killSwitch()[QStringLiteral("blocking")].toBool(), 20'000);
    QVERIFY(killSwitch()[QStringLiteral("tunnel")].toBool());
    screenshot(QStringLiteral("settings"));
  }

  // The first run's anonymous session becomes an account; settings then logs it out after a
  // confirmation and, from its "Log In" row, back in.
  void anAccountLogsOutAndBackInFromSettings() {
    // The process id makes the address differ from one run to the next.
    email_ = QStringLiteral("journey-%1@example.com").arg(QCoreApplication::applicationPid());
    registry_->router().push(QStringLiteral("/register"));
    QQuickItem* form = shownPage("registerPage");
    driver_->type(driver_->item("emailField", form), email_);
    driver_->type(driver_->item("passwordField", form), kPassword);
    driver_->type(driver_->item("confirmField", form), kPassword);
    driver_->click(driver_->item("submitButton", form));
    QTRY_VERIFY_WITH_TIMEOUT(registry_->account().state().isSignedIn(), kPlatformMs);
    // Registering brings the person back to settings, the tab the kill switch test left selected.
    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/settings"), 5000);

    QQuickItem* emailRow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((emailRow = driver_->item("emailRow")) && emailRow->isVisible(), 5000);
    QTest::qWait(1000);
    driver_->click(driver_->item("logOutButton"));
    QQuickItem* popup = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((popup = driver_->openPopup("logOutPopup")), 5000);
    driver_->click(driver_->button(popup, QStringLiteral("Log Out")));
    // Signing out goes through the identity platform, hence the platform's timeout rather than a
    // screen's.
    QTRY_VERIFY_WITH_TIMEOUT(!registry_->account().state().isSignedIn(), kPlatformMs);
    QQuickItem* toast = driver_->item("logOutToast");
    QTRY_VERIFY_WITH_TIMEOUT(toast && toast->isVisible() && toast->opacity() > 0.5, 5000);
    screenshot(QStringLiteral("logged-out"));

    QQuickItem* logIn = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((logIn = driver_->item("logInRow")) && logIn->isVisible(), 5000);
    driver_->click(logIn);
    QQuickItem* login = shownPage("loginPage");
    driver_->type(driver_->item("emailField", login), email_);
    driver_->type(driver_->item("passwordField", login), kPassword);
    driver_->click(driver_->item("submitButton", login));
    QTRY_VERIFY_WITH_TIMEOUT(registry_->account().state().isSignedIn(), kPlatformMs);
    QCOMPARE(registry_->account().state().account->email, email_);
    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/settings"), 5000);
  }

  // The clean home holds only this run's share, so exactly one matching folder is expected; its
  // files may appear after the folder, hence the second wait.
  void sharedLogsLandInDownloads() {
    QQuickItem* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((row = driver_->item("shareLogsRow")) && row->isVisible(), 5000);
    driver_->click(row);
    const QDir downloads(home_.path() + QStringLiteral("/Downloads"));
    QStringList folders;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(folders = downloads.entryList({QStringLiteral("orvane-vpn-logs-*")}, QDir::Dirs))
             .isEmpty(),
        20'000);
    QCOMPARE(folders.size(), 1);
    const QDir folder(downloads.filePath(folders.first()));
    QTRY_VERIFY_WITH_TIMEOUT(!folder.entryList(QDir::Files).isEmpty(), 20'000);
  }

 private:
  // The page named `name` once it is shown and has faded in.
  QQuickItem* shownPage(const char* name) {
    // The page is looked up again on each poll because it may not exist yet; on timeout the last
    // look, possibly null or not yet shown, is returned, and the callers' driver calls then fail
    // their checks.
    QQuickItem* page = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          page = driver_->item(name);
          return page && page->property("shown").toBool() && page->opacity() == 1.0 &&
                 page->scale() == 1.0;
        },
        10'000);
    return page;
  }

  // The service answers under "result"; when that is missing, toObject gives an empty object and
  // the fields read from it come back empty.
  QJsonObject serviceState() {
    return service_->call(R"({"cmd":"state"})")[QStringLiteral("result")].toObject();
  }
  QJsonObject killSwitch() {
    return service_->call(R"({"cmd":"killSwitchStatus"})")[QStringLiteral("result")].toObject();
  }

  // Each name overwrites the picture of the same name from an earlier run.
  void screenshot(const QString& name) {
    const QDir out(QStringLiteral(SCREENSHOTS_DIR));
    QVERIFY(QDir().mkpath(out.path()));
    QTest::qWait(800);  // let the cross-fades settle
    QVERIFY(window_->grabWindow().save(out.filePath(QStringLiteral("journey-%1.png").arg(name))));
  }

  // Declared first, so destroyed last: the preferences, log and Downloads stay on disk until
  // everything writing to them is gone.
  QTemporaryDir home_;
  LabNetwork lab_{QStringLiteral("aj")};
  IdentityLab identity_{QStringLiteral("aj")};
  std::unique_ptr<SandboxedService> service_;
  // Declared before auth_, so the store outlives the auth client that holds a reference into it.
  TestSecureStore store_;
  SystemClock clock_;
  std::unique_ptr<FirebaseAuthRestClient> auth_;
  std::unique_ptr<CloudFunctionsClient> functions_;
  std::unique_ptr<ServiceRegistry> registry_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
  std::unique_ptr<WindowDriver> driver_;
  QString email_;
};

QTEST_MAIN(AppJourneyEndToEndTest)
#include "app_journey_end_to_end_test.moc"
