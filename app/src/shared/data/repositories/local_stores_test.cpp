/*
 * Tests the preference-backed first-run flags, the cached version text, which addresses
 * ExternalLinksImpl opens, and the legal links with their analytics events. init captures log
 * messages through a forwarding handler and routes http and https to a Browser object, so no real
 * browser starts; cleanup undoes both. RecordingBackend turns each analytics event into text for
 * comparison.
 */
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QTest>

#include "core/analytics/analytics_service.h"
#include "shared/data/repositories/app_info_repository_impl.h"
#include "shared/data/repositories/app_state_repository_impl.h"
#include "shared/data/services/external_links_impl.h"
#include "shared/data/services/legal_links_impl.h"

namespace {

QStringList captured;
QtMessageHandler previous = nullptr;

// Forwards to the handler installed before, so messages still reach the usual output.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  captured << message;
  previous(type, context, message);
}

// Stands in for the browser: the desktop hands web addresses here.
class Browser : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void show(const QUrl& url) { opened << url; }
};

// Where analytics would send: lies outside this machine.
class RecordingBackend final : public AnalyticsBackend {
 public:
  explicit RecordingBackend(QStringList& sent) : sent_(sent) {}
  // Only the event name and its document parameter are kept, such as "legal_open terms".
  void send(const QString& name, const QVariantMap& params) override {
    sent_ << name + QLatin1Char(' ') + params.value(QStringLiteral("document")).toString();
  }
  void screen(const QString&) override {}
  void setUserProperty(const QString&, const QString&) override {}
  void flush() override {}

 private:
  QStringList& sent_;
};

}  // namespace

class LocalStoresTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    captured.clear();
    previous = qInstallMessageHandler(capture);
    // The slot is called by name, so show must stay a slot.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser_, "show");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser_, "show");
    browser_.opened.clear();
  }
  void cleanup() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // nullptr puts back Qt's default handler.
    qInstallMessageHandler(nullptr);
  }

  // Both flags read false until set, and a set flag is still there for the next run.
  void keepsTheFirstRunFlags() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.ini"));
    {
      PreferencesService preferences(path);
      AppStateRepositoryImpl state(preferences);
      QVERIFY(!state.isOnboardingCompleted());
      QVERIFY(!state.isConsentAccepted());
      QVERIFY(state.completeOnboarding());
      QVERIFY(state.isOnboardingCompleted());
      QVERIFY(!state.isConsentAccepted());
    }
    PreferencesService preferences(path);
    AppStateRepositoryImpl later(preferences);
    QVERIFY(later.isOnboardingCompleted());
    QVERIFY(later.acceptConsent());
    QVERIFY(later.isConsentAccepted());
  }

  void failsWhenAFlagCannotBeSaved() {
    QTemporaryDir dir;
    // The test expects acceptConsent to report failure when the preferences path is a directory.
    PreferencesService preferences(dir.path());  // a directory, not a file
    AppStateRepositoryImpl state(preferences);
    QVERIFY(!state.acceptConsent());
  }

  // The version text is built once; an unanswered question is logged and asked again.
  void tellsTheVersion() {
    // Traced: the first call asks, gets nothing and logs a warning without caching; the second
    // asks, gets 1.2.3 and 45 and caches "1.2.3 (45)"; the third returns the cache without asking,
    // so asked ends at 2.
    int asked = 0;
    std::optional<AppInfoRepositoryImpl::PackageInfo> answer;
    AppInfoRepositoryImpl info([&] {
      ++asked;
      return answer;
    });
    QCOMPARE(info.version(), QString());
    QCOMPARE(captured.filter(QStringLiteral("APD-1451: package info unavailable")).size(), 1);
    answer = AppInfoRepositoryImpl::PackageInfo{QStringLiteral("1.2.3"), QStringLiteral("45")};
    QCOMPARE(info.version(), QStringLiteral("1.2.3 (45)"));
    answer.reset();
    QCOMPARE(info.version(), QStringLiteral("1.2.3 (45)"));
    QCOMPARE(asked, 2);
    // The default constructor reads the build settings, which the test expects to give a version.
    QVERIFY(!AppInfoRepositoryImpl().version().isEmpty());
  }

  // Web pages go to the browser; other kinds of address are refused and logged.
  void opensOnlyWebPagesAndDirectories_data() {
    QTest::addColumn<QUrl>("uri");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << QUrl(QStringLiteral("https://orvane.test/terms")) << true;
    QTest::newRow("http") << QUrl(QStringLiteral("http://127.0.0.1:8080/")) << true;
    QTest::newRow("script") << QUrl(QStringLiteral("javascript:alert(1)")) << false;
    QTest::newRow("other handler") << QUrl(QStringLiteral("smb://host/share")) << false;
    // A file address with a host is refused; only file addresses with no host pass isOpenable.
    QTest::newRow("remote file") << QUrl(QStringLiteral("file://host/etc/passwd")) << false;
    QTest::newRow("no address") << QUrl() << false;
  }
  void opensOnlyWebPagesAndDirectories() {
    QFETCH(QUrl, uri);
    QFETCH(bool, opened);
    ExternalLinksImpl links;
    QCOMPARE(links.open(uri), opened);
    QCOMPARE(browser_.opened, opened ? QList<QUrl>{uri} : QList<QUrl>{});
    // A refused or failed open logs one open warning; a successful one logs none.
    QCOMPARE(captured.filter(QStringLiteral("APD-1555: open")).size(), opened ? 0 : 1);
  }

  // Each page is reported, then opened under the website; without a website nothing happens.
  void opensTheLegalLinks_data() {
    QTest::addColumn<QString>("website");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("url");
    const QString site = QStringLiteral("https://orvane.test");
    // page selects the method: 0 terms of use, 1 privacy policy, 2 website.
    QTest::newRow("terms") << site << 0 << "legal_open terms"
                           << "https://orvane.test/terms";
    // A trailing slash on the website still gives a single slash before the page.
    QTest::newRow("privacy") << site + "/" << 1 << "legal_open privacy"
                             << "https://orvane.test/privacy";
    QTest::newRow("website") << site << 2 << "legal_open website"
                             << "https://orvane.test";
    // With no website the test expects no event and nothing opened.
    QTest::newRow("no website") << QString() << 0 << QString() << QString();
  }
  void opensTheLegalLinks() {
    QFETCH(QString, website);
    QFETCH(int, page);
    QFETCH(QString, event);
    QFETCH(QString, url);
    QStringList sent;
    AnalyticsService analytics;
    analytics.useBackend(std::make_unique<RecordingBackend>(sent));
    ExternalLinksImpl links;
    LegalLinksImpl legal(website, analytics, links);
    if (page == 0) legal.openTermsOfUse();
    if (page == 1) legal.openPrivacyPolicy();
    if (page == 2) legal.openWebsite();
    QCOMPARE(sent, event.isEmpty() ? QStringList() : QStringList{event});
    QCOMPARE(browser_.opened, url.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(url)});
  }

 private:
  Browser browser_;
};

QTEST_MAIN(LocalStoresTest)
#include "local_stores_test.moc"
