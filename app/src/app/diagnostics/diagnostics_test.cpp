// The diagnostics set up at start: the state holders' summary lines, the route, popup and
// lifecycle lines, and the session header, as they reach the console and the log file.
#include <QtQml/qqmlextensionplugin.h>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/di/service_registry.h"
#include "app/diagnostics/lifecycle_log.h"
#include "app/diagnostics/start_diagnostics.h"
#include "core/diagnostics/app_bloc_observer.h"
#include "core/logger/app_log.h"
#include "features/auth/presentation/login_cubit.h"
#include "features/servers/presentation/servers_cubit.h"
#include "shared/data/repositories/app_info_repository_impl.h"
#include "testing/scripted_repositories.h"
#include "testing/scripted_session_repository.h"
#include "testing/scripted_vpn_platform.h"

// Imports the app's statically linked QML module so the popup test can create its types.
Q_IMPORT_QML_PLUGIN(OrvaneVpnPlugin)

namespace {

// Upper bound in milliseconds for each QTRY wait; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 20'000;

// What appLog printed, without the console's "GGG -> ".
QStringList logLines;
// The handler that was installed before captureLog, kept so that captured messages still reach the
// console.
QtMessageHandler consoleLog = nullptr;

// Keeps only messages with the appLog prefix and cuts off its seven characters. Every message,
// kept or not, is passed on to the previous handler when there is one.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(u"GGG -> ")) logLines.append(message.mid(7));
  if (consoleLog) consoleLog(type, context, message);
}

// Returns matches in the order they were logged, so the tests can compare whole sequences.
QStringList linesStartingWith(const QString& prefix) {
  QStringList found;
  for (const QString& line : std::as_const(logLines)) {
    if (line.startsWith(prefix)) found << line;
  }
  return found;
}

// A tracker that records only screen names, the one call the route test checks; events and user
// properties are dropped.
class ScreenRecorder final : public AnalyticsTracker {
 public:
  QStringList screens;
  void track(const AnalyticsEvent&) override {}
  void screen(const QString& name) override { screens << name; }
  void setUserProperty(const QString&, const QString&) override {}
};

}  // namespace

// A state with a field of every kind a summary writes, and fields it does not watch.
class ShelfState {
  // The expected summary shows the enum by its key, the string by its type name, the list as a
  // count and the bool and int as values. The null failure and the empty note are left out.
  Q_GADGET
  Q_PROPERTY(Mood status MEMBER status)
  Q_PROPERTY(QString step MEMBER step)
  Q_PROPERTY(QVariant failure MEMBER failure)
  Q_PROPERTY(int stars MEMBER stars)
  Q_PROPERTY(QStringList servers MEMBER servers)
  Q_PROPERTY(bool visible MEMBER visible)
  Q_PROPERTY(QString note MEMBER note)

 public:
  enum class Mood { calm, busy };
  Q_ENUM(Mood)

  Mood status = Mood::calm;
  QString step = QStringLiteral("typed by a user");
  QVariant failure;  // none
  int stars = 0;
  QStringList servers{QStringLiteral("de"), QStringLiteral("nl")};
  bool visible = true;
  QString note;
};

// Its only field is an empty string, so its summary is expected to be the bare type name.
class BareState {
  Q_GADGET
  Q_PROPERTY(QString note MEMBER note)

 public:
  QString note;
};

// A holder whose state the test replaces directly. Each publish counts as a change to the
// observer, whether or not the summary differs.
class ShelfHolder final : public StateHolder {
  Q_OBJECT

 public:
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  // The state is stored before stateReplaced is called, so anything that reads stateValue in
  // response sees the new value.
  void publish(ShelfState next) {
    state_ = std::move(next);
    stateReplaced();
  }
  const ShelfState& state() const { return state_; }

 private:
  ShelfState state_;
};

// One registry and one diagnostics set-up serve every test function, so later tests see the router
// history and log file left by earlier ones. init clears only the captured lines.
class DiagnosticsTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  std::unique_ptr<ServiceRegistry> registry_;
  ScreenRecorder screens_;
  int backgrounds_ = 0;
  int foregrounds_ = 0;

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    // Points the user's data location into the temporary directory before the registry is built,
    // so files the run writes there stay out of the real home.
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
    consoleLog = qInstallMessageHandler(captureLog);
    registry_ = std::make_unique<ServiceRegistry>(std::make_unique<ScriptedPlatform>(),
                                                  home_.filePath(QStringLiteral("prefs.ini")));
    DiagnosticsHooks hooks;
    hooks.onBackground = [this] { ++backgrounds_; };
    hooks.onForeground = [this] { ++foregrounds_; };
    // The recorder and the two counters take the place of analytics and the account hooks, so
    // screens and lifecycle calls can be counted.
    startDiagnostics(screens_, std::move(hooks), registry_->router());
  }

  void cleanupTestCase() {
    registry_.reset();
    // The observer is cleared only after the registry's holders are gone.
    StateHolder::setObserver(nullptr);
  }

  // Each test starts with an empty capture, while the log file on disk keeps growing across tests.
  void init() { logLines.clear(); }

  void setUpOpensTheLogAndSaysSo() {
    // Logged before this test's capture began; the file has it.
    const QStringList files = DiagnosticLog::instance().files();
    // The run is expected to open exactly one log file.
    QCOMPARE(files.size(), 1);
    QFile file(files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll())
                .contains(QStringLiteral("Diagnostics: session %1, file=on, release, flavor=prod")
                              .arg(DiagnosticLog::instance().sessionId())));
  }

  void summariesWriteEachKindOfField() {
    AppBlocObserver observer;
    // Computes summaries directly, with no holder involved.
    QCOMPARE(observer.summary(QVariant::fromValue(ShelfState{})),
             u"ShelfState{status=calm, step=QString, stars=0, servers=#2, visible=true}"_qs);
    QCOMPARE(observer.summary(QVariant::fromValue(BareState{})), u"BareState"_qs);
  }

  // The holders of the app are announced once the event loop runs, then log what changes.
  void theAppsHoldersLogTheirChanges() {
    ScriptedSessionRepository session;
    RecordingTracker tracker;
    CountingLegalLinks legal;
    auto login = std::make_unique<LoginCubit>(session, tracker, legal);
    MemoryServersRepository repository;
    auto servers = std::make_unique<ServersCubit>(repository, tracker);
    // Holders announce themselves only once the event loop runs. The test waits for the second
    // holder's line, and by then the first holder's line is expected too.
    QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(u"State: ServersCubit created"_qs).isEmpty(),
                             kWaitMs);
    QCOMPARE(linesStartingWith(u"State: LoginCubit"_qs),
             QStringList{u"State: LoginCubit created, LoginState{isSignedIn=false, "
                         u"isSubmitting=false}"_qs});
    QCOMPARE(linesStartingWith(u"State: ServersCubit"_qs),
             QStringList{u"State: ServersCubit created, ServersState{status=0, tab=0, "
                         u"servers=#0, visible=#0, favoriteIds=#0}"_qs});

    // Typing changes nothing watched; submitting does. A search shows only in what it leaves.
    session.hold();
    // The email and password edits change fields the summary leaves out, so they count as quiet
    // changes. Submit sets isSubmitting and gives the one logged line, which reports "+2 quiet
    // changes".
    login->emailChanged(u"someone@example.com"_qs);
    login->passwordChanged(u"secret-words"_qs);
    login->submit();
    servers->onInit();
    // onInit is expected to change the summary once, with the loaded list making both servers and
    // visible 2. The wait is for that second line.
    QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(u"State: ServersCubit"_qs).size(), 2, kWaitMs);
    servers->queryChanged(u"nether"_qs);
    QCOMPARE(linesStartingWith(u"State: LoginCubit"_qs).mid(1),
             QStringList{u"State: LoginCubit -> LoginState{isSignedIn=false, "
                         u"isSubmitting=true} (+2 quiet changes)"_qs});
    // The query shows only as visible dropping from 2 to 1, because the query text is not in the
    // summary.
    QCOMPARE(linesStartingWith(u"State: ServersCubit"_qs).mid(1),
             (QStringList{
                 u"State: ServersCubit -> ServersState{status=1, tab=0, servers=#2, "
                 u"visible=#2, favoriteIds=#0}"_qs,
                 u"State: ServersCubit -> ServersState{status=1, tab=0, servers=#2, "
                 u"visible=#1, favoriteIds=#0}"_qs,
             }));
    session.release();

    // Destroying the holder is expected to write a single "closed" line.
    login.reset();
    QCOMPARE(linesStartingWith(u"State: LoginCubit closed"_qs).size(), 1);
  }

  void quietChangesAreCountedUntilTheSummaryChanges() {
    auto holder = std::make_unique<ShelfHolder>();
    QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(u"State: ShelfHolder"_qs).size(), 1, kWaitMs);
    // Ten edits to note alone, a field the summary leaves out, are expected to log nothing new.
    for (int i = 0; i < 10; ++i) {
      ShelfState next = holder->state();
      next.note = QString::number(i);
      holder->publish(next);
    }
    QCOMPARE(linesStartingWith(u"State: ShelfHolder"_qs).size(), 1);

    ShelfState next = holder->state();
    next.stars = 5;
    holder->publish(next);
    // Publishing the same state three times counts as three quiet changes. They are reported on
    // the "closed" line when the holder is destroyed.
    for (int i = 0; i < 3; ++i) holder->publish(holder->state());
    holder.reset();
    // The ten note edits are reported on the line of the stars change that ended them.
    QCOMPARE(linesStartingWith(u"State: ShelfHolder"_qs),
             (QStringList{
                 u"State: ShelfHolder created, ShelfState{status=calm, step=QString, stars=0, "
                 u"servers=#2, visible=true}"_qs,
                 u"State: ShelfHolder -> ShelfState{status=calm, step=QString, stars=5, "
                 u"servers=#2, visible=true} (+10 quiet changes)"_qs,
                 u"State: ShelfHolder closed (+3 quiet changes)"_qs,
             }));
  }

  // Each new path is logged against the one before and reported as a screen; a change that
  // keeps the path is neither.
  void routeChangesAreLoggedAndReportedAsScreens() {
    AppRouter& router = registry_->router();
    QVERIFY(router.go(u"/home"_qs));
    QVERIFY(router.go(u"/home"_qs));
    QVERIFY(router.push(u"/login"_qs));
    QVERIFY(router.back(u"/home"_qs));
    // "-" stands for no previous path on the first route; the repeated go to /home adds no line.
    QCOMPARE(linesStartingWith(u"Route:"_qs), (QStringList{
                                                  u"Route: - -> /home"_qs,
                                                  u"Route: /home -> /login"_qs,
                                                  u"Route: /login -> /home"_qs,
                                              }));
    // Screens get the same paths in the same order as the route lines.
    QCOMPARE(screens_.screens, (QStringList{u"/home"_qs, u"/login"_qs, u"/home"_qs}));
  }

  // A popup of the screens, opened and closed in a window, and one that goes away while open.
  void popupsAreLoggedByTypeAndName() {
    // A fresh engine with the registry attached, so the app's QML types can find it through
    // ServiceRegistry::of.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    registry_->attachTo(engine);
    QQmlComponent component(&engine);
    // Inline QML with an empty URL. The popup is exposed through an alias so C++ can reach it.
    component.setData(R"(
        import QtQuick
        import OrvaneVpn
        Window {
            property alias popup: popup
            width: 400; height: 400
            TunnelFailurePopup { id: popup; objectName: "failurePopup" }
        })",
                      QUrl());
    std::unique_ptr<QObject> window(component.create());
    QVERIFY2(window, qPrintable(component.errorString()));
    auto* popup = window->property("popup").value<QObject*>();
    QVERIFY(popup);
    QMetaObject::invokeMethod(popup, "open");
    // Opening and closing are not instant, so the test waits on opened and visible instead of
    // checking at once.
    QTRY_COMPARE_WITH_TIMEOUT(popup->property("opened").toBool(), true, kWaitMs);
    QMetaObject::invokeMethod(popup, "close");
    QTRY_COMPARE_WITH_TIMEOUT(popup->property("visible").toBool(), false, kWaitMs);
    QMetaObject::invokeMethod(popup, "open");
    QTRY_COMPARE_WITH_TIMEOUT(popup->property("opened").toBool(), true, kWaitMs);
    // Destroying the window while the popup is open is expected to log "remove" rather than
    // "close".
    window.reset();
    QCOMPARE(linesStartingWith(u"Route:"_qs),
             (QStringList{
                 u"Route: open TunnelFailurePopup failurePopup"_qs,
                 u"Route: close TunnelFailurePopup failurePopup"_qs,
                 u"Route: open TunnelFailurePopup failurePopup"_qs,
                 u"Route: remove TunnelFailurePopup failurePopup"_qs,
             }));
  }

  void sessionHeaderDescribesTheRun() {
    // The fixed version and build number make the start of the header exact. The OS version and
    // locale vary, so the pattern matches them loosely.
    AppInfoRepositoryImpl appInfo([] {
      return AppInfoRepositoryImpl::PackageInfo{u"1.4.2"_qs, u"87"_qs};
    });
    logSessionHeader(appInfo);
    QCOMPARE(logLines.size(), 1);
    static const QRegularExpression header(QStringLiteral(
        R"(^Session: app=1\.4\.2 \(87\), os=linux \S+, flavor=prod, mode=release, locale=\w+, backend=none$)"));
    QVERIFY2(header.match(logLines.first()).hasMatch(), qPrintable(logLines.first()));
  }

  // Going to the background writes the log out at once and calls the background hook; coming
  // back calls the foreground hook.
  void theBackgroundFlushesTheLog() {
    // The first listed file; setUpOpensTheLogAndSaysSo expects exactly one.
    const QString logFile = DiagnosticLog::instance().files().constFirst();
    const QString marker = u"just before the window hid"_qs;
    appLog(marker);
    auto readLog = [&] {
      QFile file(logFile);
      return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // Before the state change, the marker has not yet been written to the file.
    QVERIFY(!readLog().contains(marker));

    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Emitting the application's signal directly stands in for the desktop hiding the window.
    // startDiagnostics is expected to have connected it to the lifecycle log.
    emit app->applicationStateChanged(Qt::ApplicationHidden);
    QVERIFY(readLog().contains(marker));
    QCOMPARE(backgrounds_, 1);
    emit app->applicationStateChanged(Qt::ApplicationActive);
    QCOMPARE(foregrounds_, 1);
    // Hidden and active are logged under their log names, "hidden" and "resumed".
    QCOMPARE(linesStartingWith(u"Lifecycle:"_qs),
             (QStringList{u"Lifecycle: hidden"_qs, u"Lifecycle: resumed"_qs}));
  }
};

QTEST_MAIN(DiagnosticsTest)

#include "diagnostics_test.moc"
