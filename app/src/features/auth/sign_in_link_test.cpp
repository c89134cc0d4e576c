/*
 * Table-driven checks of signInLinkToken against the website host "orvane.test": each row gives a
 * link and either the token expected back or an empty token for a link that must be refused. A
 * refusal must carry a non-empty reason that never contains "token=", and an accepted link must
 * yield exactly the token text.
 */
#include <QTest>

#include "features/auth/sign_in_link.h"

class SignInLinkTest : public QObject {
  Q_OBJECT

 private slots:
  void signInLinks_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("token");  // "" when refused
    const QString token = u"eyJhbGciOiJub25lIn0.eyJ1aWQiOiJhYmMifQ.c2ln-_"_qs;
    // The same first two parts with an empty third, the unsigned shape the token pattern still
    // accepts.
    const QString unsigned_ = u"eyJhbGciOiJub25lIn0.eyJ1aWQiOiJhYmMifQ."_qs;
    const auto accepted = [](const char* name, const QString& link, const QString& token) {
      QTest::newRow(name) << link << token;
    };
    const auto refused = [](const char* name, const QString& link) {
      QTest::newRow(name) << link << QString();
    };
    accepted("app scheme", u"orvane-vpn://login/link?token="_qs + token, token);
    accepted("app scheme, unsigned token", u"orvane-vpn://login/link?token="_qs + unsigned_,
             unsigned_);
    // Scheme and host in capitals still pass because QUrl lowercases both; the path comparison
    // stays case-sensitive.
    accepted("scheme and host in capitals", u"ORVANE-VPN://LOGIN/link?token="_qs + token, token);
    accepted("website", u"https://orvane.test/login/link?token="_qs + token, token);

    refused("empty", QString());
    refused("not a URL", u"--token"_qs);
    refused("other scheme", u"http://orvane.test/login/link?token="_qs + token);
    refused("file", u"file:///login/link?token="_qs + token);
    refused("other host of the app scheme", u"orvane-vpn://home/link?token="_qs + token);
    refused("other path", u"orvane-vpn://login/reset?token="_qs + token);
    // Only an exact path is taken, and this row checks that one reaching /link through a dot
    // segment is not.
    refused("path with a dot segment", u"orvane-vpn://login/x/../link?token="_qs + token);
    refused("trailing slash", u"orvane-vpn://login/link/?token="_qs + token);
    refused("another website", u"https://orvane.test.evil.example/login/link?token="_qs + token);
    refused("website with a user", u"https://me@orvane.test/login/link?token="_qs + token);
    refused("website with a port", u"https://orvane.test:8443/login/link?token="_qs + token);
    refused("fragment", u"orvane-vpn://login/link?token="_qs + token + u"#x"_qs);
    refused("no query", u"orvane-vpn://login/link"_qs);
    refused("empty token", u"orvane-vpn://login/link?token="_qs);
    refused("second key", u"orvane-vpn://login/link?token="_qs + token + u"&next=/x"_qs);
    // The query must match the whole anchored pattern, so a second token key is refused even when
    // both values are well formed.
    refused("token twice", u"orvane-vpn://login/link?token=a.b.c&token="_qs + token);
    refused("other key", u"orvane-vpn://login/link?code="_qs + token);
    refused("two parts", u"orvane-vpn://login/link?token=abc.def"_qs);
    refused("four parts", u"orvane-vpn://login/link?token=a.b.c.d"_qs);
    // Any '%' is refused before parsing, so an escaped dot never reaches QUrl's decoding.
    refused("escaped dot", u"orvane-vpn://login/link?token=a%2Eb.c"_qs);
    refused("padding", u"orvane-vpn://login/link?token=a.b=.c"_qs);
    refused("space", u"orvane-vpn://login/link?token=a.b .c"_qs);
    // 9000 characters plus the prefix exceed the 8192 limit, so the link is refused before it is
    // parsed.
    refused("too long", u"orvane-vpn://login/link?token=a.b."_qs + QString(9000, u'c'));
  }
  void signInLinks() {
    QFETCH(QString, link);
    QFETCH(QString, token);
    const std::expected<QString, QString> read = signInLinkToken(link, u"orvane.test"_qs);
    if (token.isEmpty()) {
      QVERIFY2(!read, qPrintable(link));
      QVERIFY(!read.error().isEmpty());
      QVERIFY(!read.error().contains(u"token="_qs));
    } else {
      QVERIFY2(read, qPrintable(read.error()));
      QCOMPARE(*read, token);
    }
  }

  void noWebsiteTakesNoWebLinks() {
    // An empty website host turns every https link away, whatever its path and token.
    QVERIFY(!signInLinkToken(u"https://orvane.test/login/link?token=a.b.c"_qs, QString()));
  }
};

QTEST_GUILESS_MAIN(SignInLinkTest)
#include "sign_in_link_test.moc"
