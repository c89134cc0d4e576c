// The account side of the whole app, in its window (offscreen), against the lab's identity
// platform: a person creates an account, logs out, logs back in and asks for a new password,
// typing and clicking as they would. What the app logged on the way goes through its log
// files, which must hold none of the person's secrets.
#include <QtQml/qqmlextensionplugin.h>
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/di/service_registry.h"
#include "core/logger/diagnostic_log.h"
#include "core/utils/clock.h"
#include "identity_lab.h"
#include "shared/data/auth/firebase_auth_rest_client.h"
#include "shared/data/session/cloud_functions_client.h"
#include "shared/data/session/session_repository_impl.h"
#include "testing/await_task.h"
#include "testing/returning_user.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"
#include "window_driver.h"

Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

constexpr int kStartUpMs = 60'000;
// One round trip to the emulator; a loaded machine with a Java emulator beside it is slow.
constexpr int kPlatformMs = 60'000;

const QString kPassword = QStringLiteral("correct-horse-7");

}  // namespace

class AppAccountEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(logDir_.isValid());
    DiagnosticLog::instance().start(logDir_.path());
    auto up = lab_.up();
    QVERIFY2(up, qPrintable(up ? QString() : up.error()));

    auth_ = std::make_unique<FirebaseAuthRestClient>(*store_.store, clock_, lab_.endpoints());
    functions_ = std::make_unique<CloudFunctionsClient>([this] { return auth_->idToken(); },
                                                        lab_.functions());
    registry_ = std::make_unique<ServiceRegistry>(
        std::make_unique<ScriptedPlatform>(), store_.dir.filePath(QStringLiteral("prefs.ini")),
        std::make_unique<SessionRepositoryImpl>(*auth_, *functions_, *store_.store),
        std::make_unique<CountingLegalLinks>());
    markFirstRunDone(*registry_);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = WindowDriver::openApp(*registry_, *engine_);
    QVERIFY(window_);
    driver_ = std::make_unique<WindowDriver>(window_);
    // Start-up restores the session: at a first start, an anonymous one.
    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/home"), kStartUpMs);
    QTRY_VERIFY_WITH_TIMEOUT(auth_->session().has_value(), kPlatformMs);
    QVERIFY(auth_->session()->isAnonymous);
    anonymousUid_ = auth_->session()->uid;
    email_ = QStringLiteral("window-%1@example.com").arg(QCoreApplication::applicationPid());
  }

  void cleanupTestCase() {
    engine_.reset();
    registry_.reset();
    functions_.reset();
    auth_.reset();
    lab_.down();
  }

  // The account takes over the anonymous session's uid, and the screen goes back to where the
  // person came from.
  void createAnAccount() {
    registry_->router().push(QStringLiteral("/register"));
    QQuickItem* screen = shownPage("registerPage");
    driver_->type(driver_->item("emailField", screen), email_);
    driver_->type(driver_->item("passwordField", screen), kPassword);
    driver_->type(driver_->item("confirmField", screen), kPassword);
    driver_->click(driver_->item("submitButton", screen));

    QTRY_VERIFY_WITH_TIMEOUT(registry_->account().state().isSignedIn(), kPlatformMs);
    QCOMPARE(registry_->account().state().account->email, email_);
    QCOMPARE(registry_->account().state().account->id, anonymousUid_);
    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/home"), 5000);
  }

  // A wrong password gets the platform's answer for any unknown e-mail and password pair, so
  // that it tells nobody which addresses have accounts; the right one signs the same account
  // in again.
  void logOutThenLogBackIn() {
    QVERIFY(registry_->account().state().isSignedIn());
    awaitTask(registry_->account().signOut());
    QTRY_VERIFY_WITH_TIMEOUT(!registry_->account().state().isSignedIn(), 5000);

    registry_->router().push(QStringLiteral("/login"));
    QQuickItem* screen = shownPage("loginPage");
    driver_->type(driver_->item("emailField", screen), email_);
    driver_->type(driver_->item("passwordField", screen), kPassword + QStringLiteral("-wrong"));
    driver_->click(driver_->item("submitButton", screen));
    QQuickItem* banner = driver_->item("banner", screen);
    QVERIFY(banner);
    QTRY_COMPARE_WITH_TIMEOUT(banner->opacity(), 1.0, kPlatformMs);
    QCOMPARE(driver_->text("bannerTitle", banner), QStringLiteral("Account not found"));
    QVERIFY(!registry_->account().state().isSignedIn());

    driver_->type(driver_->item("passwordField", screen), kPassword);
    driver_->click(driver_->item("submitButton", screen));
    QTRY_VERIFY_WITH_TIMEOUT(registry_->account().state().isSignedIn(), kPlatformMs);
    QCOMPARE(registry_->account().state().account->id, anonymousUid_);
    QTRY_COMPARE_WITH_TIMEOUT(registry_->router().location(), QStringLiteral("/home"), 5000);
    QVERIFY(auth_->session().has_value());
    issuedTokens_ << auth_->session()->refreshToken
                  << auth_->session()->idToken.value_or(QString());
  }

  // From the log-in screen's "forgot" link, with the e-mail carried over: the platform sends
  // its reset mail to that address.
  void askForANewPassword() {
    awaitTask(registry_->account().signOut());
    QTRY_VERIFY_WITH_TIMEOUT(!registry_->account().state().isSignedIn(), 5000);
    registry_->router().push(QStringLiteral("/login"));
    QQuickItem* login = shownPage("loginPage");
    driver_->type(driver_->item("emailField", login), email_);
    driver_->click(driver_->item("forgotLink", login));
    QQuickItem* screen = shownPage("resetPasswordPage");
    QQuickItem* email = driver_->item("emailField", screen);
    QVERIFY(email);
    QCOMPARE(email->property("text").toString(), email_);
    driver_->click(driver_->item("submitButton", screen));
    QTRY_VERIFY_WITH_TIMEOUT(driver_->item("sentFace", screen)->isVisible(), kPlatformMs);

    bool mailed = false;
    for (const QJsonObject& code : lab_.oobCodes()) {
      mailed |= code[QStringLiteral("email")].toString() == email_ &&
                code[QStringLiteral("requestType")].toString() == QStringLiteral("PASSWORD_RESET");
    }
    QVERIFY2(mailed, "the platform sent no reset mail to the account's address");
  }

  // Everything the app logged above, on disk: neither the address, the password nor a token
  // the platform handed out.
  void theLogHoldsNoSecrets() {
    DiagnosticLog::instance().flush();
    QByteArray logged;
    for (const QString& path : DiagnosticLog::instance().files()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      logged += file.readAll();
    }
    QVERIFY2(!logged.isEmpty(), "the app logged nothing");
    QVERIFY(!logged.contains(email_.toUtf8()));
    QVERIFY(!logged.contains(kPassword.toUtf8()));
    QVERIFY(!issuedTokens_.isEmpty());
    for (const QString& token : issuedTokens_) {
      if (!token.isEmpty()) QVERIFY(!logged.contains(token.toUtf8()));
    }
  }

 private:
  // The page named `name` once it is shown and has faded in.
  QQuickItem* shownPage(const char* name) {
    QQuickItem* page = driver_->item(name);
    if (!page) return nullptr;
    if (!QTest::qWaitFor([&] { return page->property("shown").toBool() && page->opacity() == 1.0; },
                         5000)) {
      return nullptr;
    }
    return page;
  }

  QTemporaryDir logDir_;
  IdentityLab lab_{QStringLiteral("aa")};
  TestSecureStore store_;
  SystemClock clock_;
  std::unique_ptr<FirebaseAuthRestClient> auth_;
  std::unique_ptr<CloudFunctionsClient> functions_;
  std::unique_ptr<ServiceRegistry> registry_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
  std::unique_ptr<WindowDriver> driver_;
  QString anonymousUid_;
  QString email_;
  QStringList issuedTokens_;  // what the platform handed out while signed in
};

QTEST_MAIN(AppAccountEndToEndTest)
#include "app_account_end_to_end_test.moc"
