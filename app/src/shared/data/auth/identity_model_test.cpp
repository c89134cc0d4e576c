// The identity session's rules without a platform: freshness, copyWith, the stored form, the
// short uid, and the mapping of the platform's error codes.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "shared/data/auth/auth_errors.h"
#include "shared/data/auth/firebase_session.h"

namespace {

// One fixed instant serves as now for every row, so each expiry sits an exact number of seconds
// from it.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'700'000'000);

// Builds a registered session with an e-mail and an ID token; nullopt for seconds leaves the
// expiry unset, which gives the "no expiry" case.
FirebaseSession sessionExpiringIn(std::optional<qint64> seconds) {
  FirebaseSession session{
      QStringLiteral("uid-1234567"),   QStringLiteral("refresh"),    false,
      QStringLiteral("a@example.com"), QStringLiteral("id.token.x"), std::nullopt};
  if (seconds) session.idTokenExpiry = kNow.addSecs(*seconds);
  return session;
}

// Mimics a platform rejection: a transport error together with an HTTP status and the JSON body
// {"error":{"code":…,"message":…}}, whose message carries the code that authFailure maps.
HttpAnswer platformError(int status, const QString& message) {
  HttpAnswer answer;
  answer.error = QNetworkReply::ProtocolInvalidOperationError;
  answer.status = status;
  answer.body =
      QJsonDocument(QJsonObject{{"error", QJsonObject{{"code", status}, {"message", message}}}})
          .toJson();
  return answer;
}

}  // namespace

class IdentityModelTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows straddle the five-minute margin: 301 seconds left is fresh, while exactly 300 is not
  // because the comparison is strict. An expired token, a missing expiry or a missing token is
  // never fresh.
  void freshness_data() {
    QTest::addColumn<std::optional<qint64>>("expiresIn");
    QTest::addColumn<bool>("hasToken");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("301 s left") << std::optional<qint64>(301) << true << true;
    QTest::newRow("300 s left") << std::optional<qint64>(300) << true << false;
    QTest::newRow("299 s left") << std::optional<qint64>(299) << true << false;
    QTest::newRow("expired") << std::optional<qint64>(-10) << true << false;
    QTest::newRow("no expiry") << std::optional<qint64>() << true << false;
    QTest::newRow("no token") << std::optional<qint64>(3600) << false << false;
  }
  void freshness() {
    QFETCH(std::optional<qint64>, expiresIn);
    QFETCH(bool, hasToken);
    QFETCH(bool, fresh);
    FirebaseSession session = sessionExpiringIn(expiresIn);
    // Only the token is cleared and the expiry stays an hour ahead, so the row shows that an
    // expiry alone does not make a session fresh.
    if (!hasToken) session.idToken.reset();
    QCOMPARE(session.hasFreshIdToken(kNow), fresh);
  }

  void copyWithKeepsSetsAndClears() {
    const FirebaseSession base = sessionExpiringIn(3600);
    // With every argument left at its default, copyWith must return an equal session.
    QCOMPARE(base.copyWith(), base);

    // Passing std::nullopt for the refresh token keeps it, while the uid and the anonymous flag
    // change.
    const FirebaseSession renamed = base.copyWith(QStringLiteral("other"), std::nullopt, true);
    QCOMPARE(renamed.uid, QStringLiteral("other"));
    QCOMPARE(renamed.isAnonymous, true);
    QCOMPARE(renamed.refreshToken, base.refreshToken);
    QCOMPARE(renamed.email, base.email);

    // Producers returning nullopt are the only way to clear the three optional fields; the uid,
    // passed as nullopt, stays.
    const FirebaseSession cleared = base.copyWith(
        std::nullopt, std::nullopt, std::nullopt, [] { return std::optional<QString>(); },
        [] { return std::optional<QString>(); }, [] { return std::optional<QDateTime>(); });
    QVERIFY(!cleared.email && !cleared.idToken && !cleared.idTokenExpiry);
    QCOMPARE(cleared.uid, base.uid);
  }

  void storedFormRoundTrips() {
    // Covers a session with an expiry, one without, and an anonymous one with every optional
    // unset; the comparison uses the defaulted operator==.
    for (const FirebaseSession& session :
         {sessionExpiringIn(3600), sessionExpiringIn(std::nullopt),
          FirebaseSession{QStringLiteral("anon"), QStringLiteral("r"), true, std::nullopt,
                          std::nullopt, std::nullopt}}) {
      const auto read = FirebaseSession::fromJson(session.toJson());
      QVERIFY(read);
      QCOMPARE(*read, session);
    }
    // Written without a zone designator: a local date-time.
    const QJsonObject stored =
        QJsonDocument::fromJson(sessionExpiringIn(3600).toJson().toUtf8()).object();
    const QString expiry = stored.value("id_token_expiry").toString();
    // Neither a trailing Z nor a plus sign may appear, since fromJson reads a zoneless string as
    // local time.
    QVERIFY2(!expiry.endsWith('Z') && !expiry.contains('+'), qPrintable(expiry));
  }

  void storedFormReading_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("anonymous");
    QTest::addColumn<bool>("hasExpiry");
    // Missing or null optional fields still read; only a missing or non-string uid or refresh
    // token, malformed JSON or a non-object makes the record unreadable.
    QTest::newRow("no is_anonymous")
        << R"({"uid":"u","refresh_token":"r"})" << true << true << false;
    QTest::newRow("registered") << R"({"uid":"u","refresh_token":"r","is_anonymous":false})" << true
                                << false << false;
    QTest::newRow("nulls") << R"({"uid":"u","refresh_token":"r","email":null,"id_token":null,)"
                              R"("id_token_expiry":null})"
                           << true << true << false;
    QTest::newRow("expiry") << R"({"uid":"u","refresh_token":"r","id_token_expiry":)"
                               R"("2026-12-15T10:00:00.000"})"
                            << true << true << true;
    QTest::newRow("bad expiry reads as none")
        << R"({"uid":"u","refresh_token":"r","id_token_expiry":"soon"})" << true << true << false;
    QTest::newRow("no uid") << R"({"refresh_token":"r"})" << false << false << false;
    QTest::newRow("uid not a string")
        << R"({"uid":7,"refresh_token":"r"})" << false << false << false;
    QTest::newRow("no refresh token") << R"({"uid":"u"})" << false << false << false;
    QTest::newRow("not JSON") << "{uid" << false << false << false;
    QTest::newRow("an array") << "[]" << false << false << false;
  }
  void storedFormReading() {
    QFETCH(QString, json);
    QFETCH(bool, readable);
    QFETCH(bool, anonymous);
    QFETCH(bool, hasExpiry);
    QString error;
    const auto session = FirebaseSession::fromJson(json, &error);
    QCOMPARE(session.has_value(), readable);
    if (!session) {
      // Every unreadable record must also come with a reason in error.
      QVERIFY(!error.isEmpty());
      return;
    }
    QCOMPARE(session->isAnonymous, anonymous);
    QCOMPARE(session->idTokenExpiry.has_value(), hasExpiry);
  }

  void shortUids() {
    // Six characters is the most that prints whole, and the seventh triggers truncation; an empty
    // uid counts as none, like an absent one.
    QCOMPARE(shortUid(std::nullopt), QStringLiteral("none"));
    QCOMPARE(shortUid(QString()), QStringLiteral("none"));
    QCOMPARE(shortUid(QStringLiteral("abcdef")), QStringLiteral("abcdef"));
    QCOMPARE(shortUid(QStringLiteral("abcdefg")), QStringLiteral("abcdef…"));
  }

  void platformCodes_data() {
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<Failure>("failure");
    // These three sign-in codes all map to AccountNotFoundFailure, each keeping its own code as
    // its text.
    const auto code = [](const char* text) { return QString::fromLatin1(text); };
    QTest::newRow("EMAIL_NOT_FOUND") << platformError(400, code("EMAIL_NOT_FOUND"))
                                     << Failure(AccountNotFoundFailure{code("EMAIL_NOT_FOUND")});
    QTest::newRow("INVALID_PASSWORD") << platformError(400, code("INVALID_PASSWORD"))
                                      << Failure(AccountNotFoundFailure{code("INVALID_PASSWORD")});
    QTest::newRow("INVALID_LOGIN_CREDENTIALS")
        << platformError(400, code("INVALID_LOGIN_CREDENTIALS"))
        << Failure(AccountNotFoundFailure{code("INVALID_LOGIN_CREDENTIALS")});
    QTest::newRow("EMAIL_EXISTS") << platformError(400, code("EMAIL_EXISTS"))
                                  << Failure(EmailTakenFailure{code("EMAIL_EXISTS")});
    // The platform may append " : explanation" to a code; WEAK_PASSWORD is still recognised, and
    // the failure keeps the full message.
    const QString weak = code("WEAK_PASSWORD : Password should be at least 6 characters");
    QTest::newRow("WEAK_PASSWORD with an explanation")
        << platformError(400, weak) << Failure(WeakPasswordFailure{weak});
    // Each of these codes maps to UnauthorizedFailure, TOKEN_EXPIRED included despite its trailing
    // text.
    for (const char* unauthorized : {"USER_DISABLED", "INVALID_CUSTOM_TOKEN", "CREDENTIAL_MISMATCH",
                                     "INVALID_ID_TOKEN", "TOKEN_EXPIRED : since yesterday"}) {
      QTest::newRow(unauthorized) << platformError(400, code(unauthorized))
                                  << Failure(UnauthorizedFailure{code(unauthorized)});
    }
    // A code without a specific mapping falls back to ServerFailure, carrying the message and the
    // HTTP status.
    QTest::newRow("TOO_MANY_ATTEMPTS_TRY_LATER")
        << platformError(400, code("TOO_MANY_ATTEMPTS_TRY_LATER"))
        << Failure(ServerFailure{code("TOO_MANY_ATTEMPTS_TRY_LATER"), 400});
    // Without a body, the failure text is "http" followed by the status, here "http 503".
    HttpAnswer bare;
    bare.error = QNetworkReply::ServiceUnavailableError;
    bare.status = 503;
    QTest::newRow("status without a body") << bare << Failure(ServerFailure{code("http 503"), 503});
    // Transport errors become NetworkFailure, named after the error kind as HttpAnswer::errorName
    // gives it.
    HttpAnswer refused;
    refused.error = QNetworkReply::ConnectionRefusedError;
    QTest::newRow("connection refused")
        << refused << Failure(NetworkFailure{code("ConnectionRefusedError")});
    HttpAnswer timedOut;
    timedOut.error = QNetworkReply::TimeoutError;
    QTest::newRow("time-out") << timedOut << Failure(NetworkFailure{code("TimeoutError")});
    // A TLS handshake failure is not in the transport-error list, so it maps to ServerFailure with
    // no status.
    HttpAnswer badCertificate;
    badCertificate.error = QNetworkReply::SslHandshakeFailedError;
    QTest::newRow("rejected certificate")
        << badCertificate << Failure(ServerFailure{code("SslHandshakeFailedError"), std::nullopt});
  }
  void platformCodes() {
    QFETCH(HttpAnswer, answer);
    QFETCH(Failure, failure);
    // Comparing the texts first gives a readable message on a mismatch; the equality check then
    // also covers the failure kind and the status.
    QCOMPARE(failureText(authFailure(answer)), failureText(failure));
    QVERIFY(authFailure(answer) == failure);
  }

  // isRefreshRejection must accept the first group, with or without trailing text after the code;
  // an outage status, a connection error and a quota code must not count as rejections.
  void refreshRejections_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("rejected");
    for (const char* code : {"INVALID_REFRESH_TOKEN", "TOKEN_EXPIRED : explanation",
                             "USER_DISABLED", "USER_NOT_FOUND", "INVALID_GRANT_TYPE"}) {
      QTest::newRow(code) << QString::fromLatin1(code) << true;
    }
    for (const char* code : {"http 503", "ConnectionRefusedError", "QUOTA_EXCEEDED"}) {
      QTest::newRow(code) << QString::fromLatin1(code) << false;
    }
  }
  void refreshRejections() {
    QFETCH(QString, code);
    QFETCH(bool, rejected);
    QCOMPARE(isRefreshRejection(code), rejected);
  }
};

// Runs the test slots under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(IdentityModelTest)
#include "identity_model_test.moc"
