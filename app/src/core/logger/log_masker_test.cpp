#include <QTest>

#include "core/logger/log_masker.h"

// Token shapes as the identity platform hands them out: an unsigned emulator ID token (header,
// payload, empty signature), a signed one, a refresh token and a web API key.
namespace {

const QString jwtHeader = QStringLiteral("eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0");  // 35
const QString jwtPayload =
    QStringLiteral("eyJ1c2VyX2lkIjoiNkJ6ZVJ4N2RqWUVvbWFpbCIsImV4cCI6MTc2NTgxMjAwMH0");       // 63
const QString jwtSignature = QStringLiteral("SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c");  // 43
const QString refreshToken =
    QStringLiteral("AMf-vBxWkQ3pJZ9yT0n1x8cL7dE2fGhIjKlMnOpQrStUvWxYz0123456789_abcDEF");  // 66
const QString apiKey = QStringLiteral("AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY");          // 39

}  // namespace

class LogMaskerTest : public QObject {
  Q_OBJECT

 private slots:
  void masks_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("masked");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("plain text untouched") << "Connected to de-fra-01 in 1.2 s, 3 servers (v2)"
                                          << "Connected to de-fra-01 in 1.2 s, 3 servers (v2)";
    QTest::newRow("short ids untouched") << "uid=a1B2c3 build 45 node 7f3a"
                                         << "uid=a1B2c3 build 45 node 7f3a";

    QTest::newRow("email") << "sign-in failed for jane.doe+vpn@example.co.uk now"
                           << "sign-in failed for <email> now";
    QTest::newRow("home path keeps the rest")
        << "log at /home/alice/.local/share/orvane-vpn/logs/app.log"
        << "log at /home/<user>/.local/share/orvane-vpn/logs/app.log";

    QTest::newRow("password pair up to the comma") << "password=hunter2, retry in 3 s"
                                                   << "password=<redacted>, retry in 3 s";
    QTest::newRow("quoted secret") << "secret: \"two words\" kept"
                                   << "secret: <redacted> kept";
    QTest::newRow("authorization header keeps its key")
        << "Authorization: Bearer " + jwtHeader + "." + jwtPayload + "."
        << "Authorization: <redacted>";
    QTest::newRow("bare bearer") << "sent bearer abc.def; done"
                                 << "sent Bearer <redacted>; done";

    QTest::newRow("unsigned ID token") << "idToken " + jwtHeader + "." + jwtPayload + "."
                                       << "idToken <token:35>.<token:63>.";
    QTest::newRow("signed ID token")
        << jwtHeader + "." + jwtPayload + "." + jwtSignature << "<token:35>.<token:63>.<token:43>";
    QTest::newRow("ID token field of an answer")
        << "{\"idToken\":\"" + jwtHeader + "." + jwtPayload + ".\",\"expiresIn\":\"3600\"}"
        << "{\"idToken\":\"<redacted>\",\"expiresIn\":\"3600\"}";
    QTest::newRow("refresh token field") << "{\"refresh_token\": \"" + refreshToken + "\"}"
                                         << "{\"refresh_token\": \"<redacted>\"}";
    QTest::newRow("refresh token in a form")
        << "grant_type=refresh_token&refresh_token=" + refreshToken
        << "grant_type=refresh_token&refresh_token=<redacted>";
    QTest::newRow("refresh token alone") << "kept " + refreshToken << "kept <token:66>";
    QTest::newRow("password field of a request")
        << R"({"email":"jane@example.com","password":"hunter2","returnSecureToken":true})"
        << R"({"email":"<email>","password":"<redacted>","returnSecureToken":true})";

    QTest::newRow("API key in a URL")
        << "POST https://identitytoolkit.example/v1/accounts:signUp?key=" + apiKey + "&x=1"
        << "POST https://identitytoolkit.example/v1/accounts:signUp?key=<redacted>&x=1";
    QTest::newRow("short lab API key in a URL")
        << "POST http://127.0.0.1:9099/v1/accounts:signInWithPassword?key=fake-api-key"
        << "POST http://<ip>:9099/v1/accounts:signInWithPassword?key=<redacted>";
    QTest::newRow("sign-in link code") << "/login/link?mode=signIn&oobCode=Xy12_ab&lang=en"
                                       << "/login/link?mode=signIn&oobCode=<redacted>&lang=en";

    QTest::newRow("phone") << "call +49 170 1234567 now"
                           << "call <phone> now";
    QTest::newRow("IPv4") << "peer 10.0.0.1:51820"
                          << "peer <ip>:51820";
    QTest::newRow("five groups are no address") << "version 1.2.3.4.5"
                                                << "version 1.2.3.4.5";
    QTest::newRow("base64 key before token")
        << "pub yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk= ok"
        << "pub <key> ok";
    QTest::newRow("long hex") << "id 0123456789abcdef0123456789abcdef01234567 ok"
                              << "id <hex:40> ok";
    QTest::newRow("mixed 32") << "uid Ab3dEfGhIjKlMnOpQrStUvWxYz012345"
                              << "uid <token:32>";
  }

  void masks() {
    QFETCH(QString, input);
    QFETCH(QString, masked);
    QCOMPARE(LogMasker::mask(input), masked);
  }
};

QTEST_GUILESS_MAIN(LogMaskerTest)
#include "log_masker_test.moc"
