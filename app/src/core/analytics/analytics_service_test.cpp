/*
 * Checks the service with a back end that records each call as a line of text. The service must
 * forward calls only to the back end installed at the time, log events and properties but not
 * screens, and survive a back end that throws on every call. It also checks that several named
 * constructors build the expected name and parameters. Debug output for the app's category is
 * switched on first so the debug lines can be counted.
 */
#include <QLoggingCategory>
#include <QTest>
#include <stdexcept>

#include "core/analytics/analytics_service.h"
#include "testing/log_catcher.h"

namespace {

// What reached the back end, in order, as text.
class RecordingBackend final : public AnalyticsBackend {
 public:
  QStringList calls;
  bool failing = false;

  void send(const QString& name, const QVariantMap& params) override {
    failIfAsked();
    // Only the parameter count is recorded, so server_selected with its two parameters records as
    // "send server_selected 2".
    calls.append(QStringLiteral("send %1 %2").arg(name).arg(params.size()));
  }
  void screen(const QString& name) override {
    failIfAsked();
    calls.append(QStringLiteral("screen ") + name);
  }
  void setUserProperty(const QString& name, const QString& value) override {
    failIfAsked();
    calls.append(QStringLiteral("property %1=%2").arg(name, value));
  }
  void flush() override {
    failIfAsked();
    calls.append(QStringLiteral("flush"));
  }

 private:
  void failIfAsked() const {
    // Throws before anything is appended, so a failing back end leaves calls empty.
    if (failing) throw std::runtime_error("backend broke");
  }
};

}  // namespace

class AnalyticsServiceTest : public QObject {
  Q_OBJECT

 private slots:
  // Turns on debug output for the app's category, the level at which the service logs events and
  // properties.
  void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvane.app.debug=true")); }

  void forwardsEveryCallToTheBackendInUseAndLogsEventsAndProperties() {
    LogCatcher log;
    AnalyticsService service;
    service.track(AnalyticsEvent::appOpen());  // the no-op back end: dropped
    auto backend = std::make_unique<RecordingBackend>();
    RecordingBackend& recording = *backend;
    // The reference stays usable after the move because the service now owns that same object.
    service.useBackend(std::move(backend));

    service.track(AnalyticsEvent::serverSelected(u"de"_qs, true));
    service.track(AnalyticsEvent::shareApp());
    service.screen(u"/home"_qs);
    service.setUserProperty(u"flavor"_qs, u"prod"_qs);
    service.flush();

    QCOMPARE(recording.calls,
             (QStringList{u"send server_selected 2"_qs, u"send share_app 0"_qs, u"screen /home"_qs,
                          u"property flavor=prod"_qs, u"flush"_qs}));
    QCOMPARE(log.count(u"Analytics: server_selected {is_switch: true, server: de}"_qs), 1);
    // share_app has no parameters, so the second placeholder gets an empty string and the line
    // ends in a space.
    QCOMPARE(log.count(u"Analytics: share_app "_qs), 1);
    QCOMPARE(log.count(u"Analytics: user property flavor=prod"_qs), 1);
    QCOMPARE(log.count(u"/home"_qs), 0);  // screens are not logged here
  }

  void aBackendThatThrowsCostsALogLineNeverTheCaller() {
    LogCatcher log;
    AnalyticsService service;
    auto backend = std::make_unique<RecordingBackend>();
    backend->failing = true;
    service.useBackend(std::move(backend));

    service.track(AnalyticsEvent::logout());
    service.screen(u"/servers"_qs);
    service.setUserProperty(u"app_platform"_qs, u"linux"_qs);
    service.flush();

    // One warning per call, four in all, each carrying the exception's text as its error detail.
    QCOMPARE(log.count(u"Analytics: backend failed"_qs), 4);
    QCOMPARE(log.count(u"backend broke"_qs), 4);
  }

  void eventsKeepTheirShapes_data() {
    QTest::addColumn<AnalyticsEvent>("event");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantMap>("params");
    // 150 characters, so the expected type is its first 100.
    const QString longType(150, QLatin1Char('T'));
    QTest::newRow("error type cut to 100")
        << AnalyticsEvent::appError(u"uncaught"_qs, longType) << "app_error"
        << QVariantMap{{"source", "uncaught"}, {"type", longType.left(100)}};
    QTest::newRow("screen") << AnalyticsEvent::screenView(u"/home"_qs) << "screen_view"
                            << QVariantMap{{"screen_name", "/home"}};
    QTest::newRow("setting") << AnalyticsEvent::settingChanged(u"kill_switch"_qs, false)
                             << "setting_changed"
                             << QVariantMap{{"setting", "kill_switch"}, {"is_on", false}};
    // A server failure with status 502 is expected to report its reason as server_502.
    QTest::newRow("servers load") << AnalyticsEvent::serversLoadFailed(ServerFailure{u"x"_qs, 502})
                                  << "servers_load_failed" << QVariantMap{{"reason", "server_502"}};
    QTest::newRow("rating") << AnalyticsEvent::rateUsSubmit(4) << "rate_us_submit"
                            << QVariantMap{{"stars", 4}};
    QTest::newRow("favourite") << AnalyticsEvent::serverFavorite(u"nl"_qs, true)
                               << "server_favorite"
                               << QVariantMap{{"server", "nl"}, {"is_on", true}};
  }

  void eventsKeepTheirShapes() {
    QFETCH(AnalyticsEvent, event);
    QFETCH(QString, name);
    QFETCH(QVariantMap, params);
    QCOMPARE(event.name, name);
    QCOMPARE(event.params, params);
  }
};

QTEST_GUILESS_MAIN(AnalyticsServiceTest)
#include "analytics_service_test.moc"
