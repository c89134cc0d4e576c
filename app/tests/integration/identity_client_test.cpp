// The identity client against the real Firebase Authentication emulator of the lab.
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "identity_lab.h"
#include "shared/data/auth/firebase_auth_rest_client.h"
#include "testing/await_task.h"
#include "testing/fake_clock.h"

namespace {

QString uniqueEmail(const QString& who) {
  static int counter = 0;
  return QStringLiteral("%1-%2-%3@example.com")
      .arg(who)
      .arg(QCoreApplication::applicationPid())
      .arg(++counter);
}

const QString kPassword = QStringLiteral("correct-horse-7");

// A loopback port that nothing listens on.
quint16 closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  return server.serverPort();
}

}  // namespace

class IdentityClientTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    auto up = lab_.up();
    QVERIFY2(up, qPrintable(up ? QString() : up.error()));
  }
  void cleanupTestCase() { lab_.down(); }

  void init() {
    store_ = std::make_unique<TestSecureStore>();
    clock_ = std::make_unique<FakeClock>(QDateTime::currentSecsSinceEpoch());
    client_ = newClient();
  }

  // First start: nothing stored, an anonymous session is created once and kept in the store,
  // where the next start finds it.
  void anonymousSessionAtFirstStart() {
    awaitTask(client_->restore());
    QVERIFY(!client_->session());
    const Result<FirebaseSession> first = awaitTask(client_->ensureSession());
    QVERIFY(first);
    QVERIFY(first->isAnonymous);
    QVERIFY(!first->uid.isEmpty() && first->idToken && first->idTokenExpiry);
    QCOMPARE(awaitTask(client_->ensureSession())->uid, first->uid);

    store_->restart();
    auto next = newClient();
    awaitTask(next->restore());
    QVERIFY(next->session());
    QCOMPARE(*next->session(), *first);
  }

  // Registration links the e-mail onto the anonymous session: the uid stays. After a sign-out,
  // a password sign-in comes back to that account, and a custom token minted for it signs in
  // to it as well.
  void registerSignOutSignIn() {
    const QString email = uniqueEmail("register");
    const QString anonymousUid = awaitTask(client_->ensureSession())->uid;
    const Result<FirebaseSession> registered =
        awaitTask(client_->linkWithPassword(email, kPassword));
    QVERIFY2(registered, qPrintable(registered ? "" : failureText(registered.error())));
    QCOMPARE(registered->uid, anonymousUid);
    QVERIFY(!registered->isAnonymous);
    QCOMPARE(registered->email, email);

    awaitTask(client_->signOut());
    QVERIFY(!client_->session());
    QVERIFY(!awaitTask(store_->store->read(secure_storage_keys::firebaseSession)));

    const Result<FirebaseSession> signedIn =
        awaitTask(client_->signInWithPassword(email, kPassword));
    QVERIFY(signedIn);
    QCOMPARE(signedIn->uid, anonymousUid);
    QVERIFY(!signedIn->isAnonymous);
    QCOMPARE(signedIn->email, email);

    awaitTask(client_->signOut());
    const auto token = lab_.customToken(anonymousUid);
    QVERIFY2(token, qPrintable(token ? QString() : token.error()));
    const Result<FirebaseSession> linked = awaitTask(client_->signInWithCustomToken(*token));
    QVERIFY(linked);
    QCOMPARE(linked->uid, anonymousUid);
    QVERIFY(!linked->isAnonymous);
    QCOMPARE(linked->email, email);
  }

  // With a registered session, registering makes a new account instead of linking.
  void registerWhileRegisteredMakesANewAccount() {
    const auto first = awaitTask(client_->linkWithPassword(uniqueEmail("first"), kPassword));
    QVERIFY(first);
    const auto second = awaitTask(client_->linkWithPassword(uniqueEmail("second"), kPassword));
    QVERIFY(second);
    QVERIFY(second->uid != first->uid);
  }

  // A token with less than five minutes left is refreshed; concurrent callers share one refresh
  // and get the same new token, which the store keeps.
  void staleTokenRefreshedOnceForConcurrentCallers() {
    const auto session = awaitTask(client_->ensureSession());
    QVERIFY(session);
    QCOMPARE(awaitTask(client_->idToken()), session->idToken);
    QCOMPARE(client_->refreshesSent(), 0);

    clock_->advance(std::chrono::seconds(3600 - 299));
    auto first = client_->idToken();
    auto second = client_->idToken();
    auto third = client_->idToken();
    const std::optional<QString> a = awaitTask(std::move(first));
    const std::optional<QString> b = awaitTask(std::move(second));
    const std::optional<QString> c = awaitTask(std::move(third));
    QVERIFY(a);
    QCOMPARE(b, a);
    QCOMPARE(c, a);
    QCOMPARE(client_->refreshesSent(), 1);
    QCOMPARE(client_->session()->uid, session->uid);
    QCOMPARE(client_->session()->idTokenExpiry,
             QDateTime::fromSecsSinceEpoch(clock_->nowSeconds() + 3600));

    QCOMPARE(awaitTask(client_->idToken()), a);  // fresh now
    QCOMPARE(client_->refreshesSent(), 1);
    const auto stored = awaitTask(store_->store->read(secure_storage_keys::firebaseSession));
    QVERIFY(stored);
    QCOMPARE(FirebaseSession::fromJson(*stored)->idToken, a);
  }

  // The platform no longer takes the refresh token: the session is gone, its record deleted,
  // the revocation published once with whether it was registered, and the next token comes
  // from a new anonymous session.
  void rejectedRefreshEndsTheSession_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("registered");
    QTest::newRow("registered user disabled") << "disable" << true;
    QTest::newRow("registered user deleted") << "delete" << true;
    QTest::newRow("anonymous user disabled") << "disable" << false;
  }
  void rejectedRefreshEndsTheSession() {
    QFETCH(QString, action);
    QFETCH(bool, registered);
    const auto session = registered
                             ? awaitTask(client_->linkWithPassword(uniqueEmail("gone"), kPassword))
                             : awaitTask(client_->ensureSession());
    QVERIFY(session);
    QList<bool> revocations;
    client_->revocations().listen(this, [&](bool r) { revocations.append(r); });

    QVERIFY(lab_.administer(action, session->uid));
    QCOMPARE(awaitTask(client_->idToken(true)).has_value(), true);  // a new anonymous one
    QVERIFY(QTest::qWaitFor([&] { return !revocations.isEmpty(); }, 5000));
    QTest::qWait(50);
    QCOMPARE(revocations, QList<bool>{registered});
    QVERIFY(client_->session());
    QVERIFY(client_->session()->uid != session->uid);
    QVERIFY(client_->session()->isAnonymous);
    const auto stored = awaitTask(store_->store->read(secure_storage_keys::firebaseSession));
    QCOMPARE(FirebaseSession::fromJson(*stored)->uid, client_->session()->uid);
  }

  void platformErrorsMapped() {
    const QString taken = uniqueEmail("taken");
    QVERIFY(awaitTask(client_->linkWithPassword(taken, kPassword)));
    awaitTask(client_->signOut());

    struct Case {
      const char* name;
      std::function<QCoro::Task<Result<FirebaseSession>>(FirebaseAuthRestClient&)> call;
      QString failureKind;
      QString codePrefix;
    };
    const QString unknown = uniqueEmail("nobody");
    const QList<Case> cases{
        {"wrong password",
         [&](auto& c) { return c.signInWithPassword(taken, QStringLiteral("wrong-password")); },
         "AccountNotFoundFailure", "INVALID_PASSWORD"},
        {"unknown e-mail", [&](auto& c) { return c.signInWithPassword(unknown, kPassword); },
         "AccountNotFoundFailure", "EMAIL_NOT_FOUND"},
        {"e-mail exists", [&](auto& c) { return c.linkWithPassword(taken, kPassword); },
         "EmailTakenFailure", "EMAIL_EXISTS"},
        {"weak password",
         [&](auto& c) { return c.linkWithPassword(uniqueEmail("weak"), QStringLiteral("abc")); },
         "WeakPasswordFailure", "WEAK_PASSWORD"},
        {"invalid custom token",
         [&](auto& c) { return c.signInWithCustomToken(QStringLiteral("not-a-token")); },
         "UnauthorizedFailure", "INVALID_CUSTOM_TOKEN"},
    };
    for (const Case& test : cases) {
      const Result<FirebaseSession> result = awaitTask(test.call(*client_));
      QVERIFY2(!result, test.name);
      const QString text = failureText(result.error());
      QVERIFY2(text.startsWith(test.failureKind + "(" + test.codePrefix), qPrintable(text));
    }
  }

  // Nothing listens: the calls fail as network failures and a token request answers none.
  void unreachablePlatform() {
    IdentityEndpoints closed = lab_.endpoints();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    closed.accountsBase = QUrl(base + "/identitytoolkit.googleapis.com/v1");
    closed.tokenEndpoint = QUrl(base + "/securetoken.googleapis.com/v1/token");
    FirebaseAuthRestClient offline(*store_->store, *clock_, closed);
    const auto result = awaitTask(offline.signInWithPassword(uniqueEmail("x"), kPassword));
    QVERIFY(!result);
    QCOMPARE(failureText(result.error()), QStringLiteral("NetworkFailure(ConnectionRefusedError)"));
    QCOMPARE(awaitTask(offline.idToken()), std::nullopt);
    QVERIFY(!offline.session());
  }

  // An unreadable stored record is dropped at start.
  void unreadableStoredSessionDropped() {
    awaitTask(
        store_->store->write(secure_storage_keys::firebaseSession, QStringLiteral("{\"uid\":1}")));
    awaitTask(client_->restore());
    QVERIFY(!client_->session());
    QVERIFY(!awaitTask(store_->store->read(secure_storage_keys::firebaseSession)));
  }

 private:
  std::unique_ptr<FirebaseAuthRestClient> newClient() {
    return std::make_unique<FirebaseAuthRestClient>(*store_->store, *clock_, lab_.endpoints());
  }

  IdentityLab lab_{QStringLiteral("idc")};
  std::unique_ptr<TestSecureStore> store_;
  std::unique_ptr<FakeClock> clock_;
  std::unique_ptr<FirebaseAuthRestClient> client_;
};

QTEST_GUILESS_MAIN(IdentityClientTest)
#include "identity_client_test.moc"
