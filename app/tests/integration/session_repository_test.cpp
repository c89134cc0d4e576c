// The session repository, the cloud functions and the account state against the lab's identity
// platform: the emulator and the cloud-functions stand-in.
#include <QTcpServer>
#include <QTest>

#include "features/account/presentation/account_cubit.h"
#include "identity_lab.h"
#include "shared/data/auth/firebase_auth_rest_client.h"
#include "shared/data/session/account_record.h"
#include "shared/data/session/cloud_functions_client.h"
#include "shared/data/session/session_repository_impl.h"
#include "testing/await_task.h"
#include "testing/fake_clock.h"
#include "testing/scripted_repositories.h"

namespace {

QString uniqueEmail(const QString& who) {
  static int counter = 0;
  return QStringLiteral("%1-%2-%3@example.com")
      .arg(who)
      .arg(QCoreApplication::applicationPid())
      .arg(++counter);
}

// The one password for every registration and correct sign-in; the wrong-password case uses its
// own literal.
const QString kPassword = QStringLiteral("correct-horse-7");

// The tunnel's side of a sign-out, recording each step with whether an account was still there.
class StepRecordingVpn final : public QObject, public VpnRepository {
 public:
  // Keeps a reference to the repository, which must outlive this object, so that each recorded
  // step can ask whether an account is set at that moment.
  explicit StepRecordingVpn(const SessionRepository& sessions) : sessions_(sessions) {}
  QStringList steps;

  VpnConnectionStream& watch() override { return stream_; }
  const VpnConnection& current() const override { return current_; }
  // Connecting does nothing and succeeds; only `disconnect` and `releaseAccess` are recorded, so
  // `steps` holds just the tunnel teardown a sign-out asks for.
  QCoro::Task<Result<>> connect(bool, VpnProtocol, std::optional<VpnServer>) override {
    co_return Result<>{};
  }
  QCoro::Task<Result<>> disconnect() override {
    record(QStringLiteral("disconnect"));
    co_return Result<>{};
  }
  QCoro::Task<Result<>> applyKillSwitch(bool) override { co_return Result<>{}; }
  QCoro::Task<> prepare() override { co_return; }
  QCoro::Task<> restore() override { co_return; }
  QCoro::Task<> releaseAccess() override {
    record(QStringLiteral("releaseAccess"));
    co_return;
  }
  QCoro::Task<std::optional<QString>> holderLogPath() override { co_return std::nullopt; }
  QCoro::Task<> openExtensionSettings() override { co_return; }

 private:
  // The suffix reflects `currentAccount()` when the step runs, which shows whether the account was
  // cleared before or after that step.
  void record(const QString& step) {
    steps.append(step + (sessions_.currentAccount() ? " signed in" : " signed out"));
  }
  const SessionRepository& sessions_;
  VpnConnectionStream stream_;
  VpnConnection current_;
};

// One start of the app's account side over a store.
struct AccountSide {
  // Members are built in declaration order: `auth` first, then `functions`, whose lambda captures
  // `this` and fetches `auth`'s id token on each call, then `sessions` over both. Without an
  // endpoints override, `auth` uses the lab's.
  AccountSide(SecureStorageService& store, Clock& clock, const IdentityLab& lab,
              std::optional<IdentityEndpoints> endpoints = std::nullopt)
      : auth(store, clock, endpoints.value_or(lab.endpoints())),
        functions([this] { return auth.idToken(); }, lab.functions()),
        sessions(auth, functions, store) {}

  FirebaseAuthRestClient auth;
  CloudFunctionsClient functions;
  SessionRepositoryImpl sessions;
};

}  // namespace

class SessionRepositoryTest : public QObject {
  Q_OBJECT

 private slots:
  // The identity platform starts once for all test functions; if it fails to start, the error text
  // becomes the failure message.
  void initTestCase() {
    auto up = lab_.up();
    QVERIFY2(up, qPrintable(up ? QString() : up.error()));
  }
  void cleanupTestCase() { lab_.down(); }

  // Every test gets a fresh store and account side, while `lab_` and `clock_` are shared across
  // tests.
  void init() {
    store_ = std::make_unique<TestSecureStore>();
    side_ = std::make_unique<AccountSide>(*store_->store, clock_, lab_);
  }
  void cleanup() { side_.reset(); }

  // First start: an anonymous session and no account. After registering, the next start
  // restores the account from the store; a stored account of another id is ignored.
  void restoreAtStart() {
    awaitTask(side_->sessions.restore());
    QVERIFY(side_->auth.session() && side_->auth.session()->isAnonymous);
    QVERIFY(!side_->sessions.currentAccount());

    const QString email = uniqueEmail("restore");
    const Result<Account> account =
        awaitTask(side_->sessions.registerAccount(" " + email + "\n", kPassword));
    QVERIFY2(account, qPrintable(account ? "" : failureText(account.error())));
    QCOMPARE(account->email, email);
    QCOMPARE(account->id, side_->auth.session()->uid);
    QCOMPARE(side_->sessions.currentAccount(), account.value());

    // Runs twice: a plain restart, then a restart with a record for another id written first. Both
    // must restore the registered account.
    for (const bool foreignRecord : {false, true}) {
      // The side, which refers to the store, goes before the store restarts, and a new side is
      // built over the restarted store.
      side_.reset();
      store_->restart();
      if (foreignRecord) {
        awaitTask(store_->store->write(
            secure_storage_keys::account,
            accountToJson({QStringLiteral("someone-else"), QStringLiteral("else@example.com")})));
      }
      side_ = std::make_unique<AccountSide>(*store_->store, clock_, lab_);
      std::optional<Account> published;
      // The listener is attached before `restore` so the published account is caught; the wait
      // allows up to 5 s for it to arrive.
      side_->sessions.watchAccount().listen(this, [&](const auto& a) { published = a; });
      awaitTask(side_->sessions.restore());
      QCOMPARE(side_->sessions.currentAccount(), account.value());
      QVERIFY(QTest::qWaitFor([&] { return published.has_value(); }, 5000));
      QCOMPARE(*published, *account);
    }
    QCOMPARE(awaitTask(side_->sessions.refresh()), account);
  }

  // A sign-in reports its attempt to the cloud function with a bearer token the stand-in
  // accepted: success false for a wrong password, true for the right one. An unreachable
  // platform reports nothing.
  void signInReportsAttempts() {
    const QString email = uniqueEmail("attempts");
    QVERIFY(awaitTask(side_->sessions.registerAccount(email, kPassword)));
    awaitTask(side_->sessions.signOut());

    const Result<Account> wrong =
        awaitTask(side_->sessions.signIn(email, QStringLiteral("nope-nope")));
    QVERIFY(!wrong);
    // A wrong password surfaces as `AccountNotFoundFailure`, not as a separate credential failure.
    QVERIFY(std::holds_alternative<AccountNotFoundFailure>(wrong.error()));
    const Result<Account> right = awaitTask(side_->sessions.signIn("  " + email, kPassword));
    QVERIFY(right);
    QCOMPARE(right->email, email);

    QList<QJsonObject> reports;
    QVERIFY(QTest::qWaitFor(
        [&] {
          reports.clear();
          for (const QJsonObject& call : lab_.functionCalls()) {
            if (call["body"]["email"] == email) reports.append(call);
          }
          return reports.size() == 2;
        },
        10000));
    QSet<bool> outcomes;
    for (const QJsonObject& report : reports) {
      QCOMPARE(report["function"].toString(), QStringLiteral("reportLoginAttempt"));
      QVERIFY(report["accepted"].toBool());
      QVERIFY(!report["uid"].toString().isEmpty());
      outcomes.insert(report["body"]["success"].toBool());
    }
    // Comparing as a set demands one failed and one successful report in either order.
    QCOMPARE(outcomes, (QSet<bool>{false, true}));

    // Listens on a free local port and then closes it, leaving a port that refuses connections;
    // the auth endpoints are pointed there while the functions endpoint stays the lab's.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    IdentityEndpoints offline = lab_.endpoints();
    offline.accountsBase = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closed.serverPort()));
    offline.tokenEndpoint =
        QUrl(QStringLiteral("http://127.0.0.1:%1/v1/token").arg(closed.serverPort()));
    closed.close();
    AccountSide unreachable(*store_->store, clock_, lab_, offline);
    const QString offlineEmail = uniqueEmail("offline");
    const Result<Account> failed = awaitTask(unreachable.sessions.signIn(offlineEmail, kPassword));
    QVERIFY(!failed);
    QVERIFY(std::holds_alternative<NetworkFailure>(failed.error()));
    // Gives a late report 300 ms to appear, then requires that no recorded call mentions the
    // offline address.
    QTest::qWait(300);
    for (const QJsonObject& call : lab_.functionCalls())
      QVERIFY(call["body"]["email"] != offlineEmail);
  }

  // The reset request reaches the stand-in, which has the platform send its e-mail.
  void passwordReset() {
    const QString email = uniqueEmail("reset");
    QVERIFY(awaitTask(side_->sessions.registerAccount(email, kPassword)));
    QVERIFY(awaitTask(side_->sessions.sendPasswordReset("\t" + email + " ")));
    bool found = false;
    for (const QJsonObject& code : lab_.oobCodes()) {
      if (code["email"] == email && code["requestType"] == "PASSWORD_RESET" &&
          !code["oobCode"].toString().isEmpty())
        found = true;
    }
    QVERIFY(found);
    const QJsonObject call = lab_.functionCalls().last();
    QCOMPARE(call["function"].toString(), QStringLiteral("requestPasswordReset"));
    QVERIFY(!call["authorized"].toBool());
  }

  // The platform disables a signed-in user: the account is signed out and the state holder
  // sees the session end once; an anonymous session's end is not told.
  void sessionEndedOnce() {
    const QString email = uniqueEmail("ended");
    const Result<Account> account = awaitTask(side_->sessions.registerAccount(email, kPassword));
    QVERIFY(account);
    ScriptedVpnRepository vpn;
    RecordingTracker tracker;
    AccountCubit cubit(side_->sessions, tracker, vpn, clock_);
    QVERIFY(cubit.state().isSignedIn());

    // Disabling the user on the platform is noticed only on a token fetch; forcing the refresh
    // drives the repository to end the account.
    QVERIFY(lab_.administer(QStringLiteral("disable"), account->id));
    QVERIFY(awaitTask(side_->auth.idToken(true)));  // from a new anonymous session
    QVERIFY(QTest::qWaitFor([&] { return cubit.state().sessionEnded.has_value(); }, 5000));
    QCOMPARE(*cubit.state().sessionEnded, SessionEndReason::expired);
    QVERIFY(!cubit.state().isSignedIn());
    QVERIFY(!side_->sessions.currentAccount());
    // Polled, since the stored account may be removed after the state already shows the session
    // ended.
    QVERIFY(QTest::qWaitFor(
        [&] { return !awaitTask(store_->store->read(secure_storage_keys::account)); }, 5000));
    // Clears the flag so the check after the second disable can tell whether a new ending was
    // reported.
    cubit.sessionEndHandled();
    QVERIFY(!cubit.state().sessionEnded);

    // Now the anonymous session's own user is disabled; after 200 ms no ending is reported and
    // `session_ended` is still tracked exactly once, with reason "expired".
    QVERIFY(lab_.administer(QStringLiteral("disable"), side_->auth.session()->uid));
    QVERIFY(awaitTask(side_->auth.idToken(true)));
    QTest::qWait(200);
    QVERIFY(!cubit.state().sessionEnded);
    QCOMPARE(tracker.names().count(QStringLiteral("session_ended")), 1);
    QCOMPARE(tracker.events.first().params.value("reason").toString(), QStringLiteral("expired"));
  }

  // Log out: the tunnel stops and gives its grant back while the account is still there, then
  // the session ends and nothing of it stays in the store.
  void signOutOrder() {
    QVERIFY(awaitTask(side_->sessions.registerAccount(uniqueEmail("out"), kPassword)));
    StepRecordingVpn vpn(side_->sessions);
    RecordingTracker tracker;
    AccountCubit cubit(side_->sessions, tracker, vpn, clock_);
    // Both recorded steps carry "signed in", so the tunnel stops and releases access before the
    // account is cleared.
    awaitTask(cubit.signOut());
    QCOMPARE(vpn.steps, (QStringList{QStringLiteral("disconnect signed in"),
                                     QStringLiteral("releaseAccess signed in")}));
    QVERIFY(!side_->sessions.currentAccount());
    QVERIFY(!side_->auth.session());
    QVERIFY(!awaitTask(store_->store->read(secure_storage_keys::account)));
    // Besides the account record, the platform session kept under its own key is removed too.
    QVERIFY(!awaitTask(store_->store->read(secure_storage_keys::firebaseSession)));
    QCOMPARE(tracker.names(), QStringList{QStringLiteral("logout")});
    QVERIFY(QTest::qWaitFor([&] { return !cubit.state().isSignedIn(); }, 5000));
  }

  void refreshWithoutAccount() {
    // Only an anonymous session exists here, so `refresh` must fail with the unauthorized "no
    // registered account" error.
    awaitTask(side_->sessions.restore());
    const Result<Account> refreshed = awaitTask(side_->sessions.refresh());
    QVERIFY(!refreshed);
    QCOMPARE(refreshed.error(),
             Failure(UnauthorizedFailure{QStringLiteral("no registered account")}));
  }

 private:
  // The prefix names the lab; the `LabNetwork` in the lab helper adds the process id to it in the
  // same way.
  IdentityLab lab_{QStringLiteral("ids")};
  // A fake clock that starts at the real current time.
  FakeClock clock_{QDateTime::currentSecsSinceEpoch()};
  std::unique_ptr<TestSecureStore> store_;
  std::unique_ptr<AccountSide> side_;
};

QTEST_GUILESS_MAIN(SessionRepositoryTest)
#include "session_repository_test.moc"
