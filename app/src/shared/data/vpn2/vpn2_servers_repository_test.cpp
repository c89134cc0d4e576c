/*
 * Tests Vpn2ServersRepository against a LineServer on a Unix socket that scripts the service's
 * answer per command. The server is reached through a ServiceVpnPlatform and a Vpn2TunnelService
 * built fresh for each test. The catalog tests cover mapping, sorting, caching, fallback, and
 * error text in failures and logs. The preference tests cover favourites, selection and settings:
 * that they reach the file, survive a new PreferencesService, and fail when the file cannot be
 * written.
 */
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>

#include "shared/data/repositories/vpn_settings_repository_impl.h"
#include "shared/data/vpn2/vpn2_servers_repository.h"
#include "testing/await_task.h"
#include "testing/line_server.h"
#include "vpn_client/service_vpn_platform.h"

namespace {

// A catalog answer as the service writes it (on one line once simplified).
constexpr auto kCatalogReply =
    R"({"ok":true,"result":{"version":7,"chains":null,"countries":[
        {"iso":"DE","has_free":true,"has_paid":true,"cities":null,"nodes":2},
        {"iso":"CH","has_free":false,"has_paid":true,"cities":["Geneva","Zurich"],"nodes":2},
        {"iso":"XK","has_free":true,"has_paid":false,"cities":["Pristina"],"nodes":1}]}})";

// Filled by captureLog while it is installed as the Qt message handler; the test that reads it
// clears it first.
QStringList logLines;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
  logLines.append(message);
}

// Root writes any file; to meet a read-only file the test acts as nobody meanwhile.
class ActingAsNobody {
 public:
  // Switches only when running as root, and records whether the switch worked. A non-root run
  // keeps its own uid, and for that uid the read-only file already refuses writes.
  ActingAsNobody() : switched_(::geteuid() == 0 && ::seteuid(65534) == 0) {}
  ~ActingAsNobody() {
    // Failing to return to root is fatal, because the later tests would otherwise run under the
    // wrong uid.
    if (switched_ && ::seteuid(0) != 0) qFatal("could not return to root");
  }
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

 private:
  bool switched_;
};

}  // namespace

class Vpn2ServersRepositoryTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  SystemClock clock_;
  std::unique_ptr<LineServer> server_;
  std::unique_ptr<ServiceVpnPlatform> platform_;
  std::unique_ptr<Vpn2TunnelService> tunnel_;

  QString preferencesPath() const { return dir_.filePath(QStringLiteral("preferences.ini")); }

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    // dir_ lives as long as the test object, so each test first removes the file an earlier test
    // left behind.
    QFile::remove(preferencesPath());
    server_ = std::make_unique<LineServer>(dir_.filePath(QStringLiteral("vpn2.sock")));
    QVERIFY(server_->start());
    platform_ = std::make_unique<ServiceVpnPlatform>(UnixSocketTransport(server_->socketPath()));
    tunnel_ = std::make_unique<Vpn2TunnelService>(*platform_, clock_);
  }

  void cleanup() {
    // Torn down in reverse order of creation, because the tunnel service holds a reference to the
    // platform.
    tunnel_.reset();
    platform_.reset();
    server_.reset();
  }

  void serversComeFromTheCatalogSortedByName() {
    server_->reply(QStringLiteral("catalog"), QString::fromLatin1(kCatalogReply).simplified());
    PreferencesService preferences(preferencesPath());
    Vpn2ServersRepository repository(*tunnel_, preferences);
    const auto servers = awaitTask(repository.fetchServers());
    QVERIFY(servers);
    QCOMPARE(servers->size(), 3);
    QCOMPARE(servers->at(0).country, u"Germany");
    QCOMPARE(servers->at(0).id, u"de");
    QCOMPARE(servers->at(0).city, u"");
    // DE has null cities and so an empty city string. XK has no name in the table and sorts last
    // by its code.
    QCOMPARE(servers->at(1).country, u"Switzerland");
    QCOMPARE(servers->at(1).city, u"Geneva, Zurich");
    QCOMPARE(servers->at(2).country, u"XK");
    // An unforced fetch reaches the service as refresh 1, matching catalog(false) passing 1.
    QCOMPARE(server_->calls().last().value(QStringLiteral("args")).toObject(),
             QJsonObject({{QStringLiteral("refresh"), 1}}));

    // The second fetch is served from memory; a state's country resolves to the cached server.
    QVERIFY(awaitTask(repository.fetchServers()));
    QCOMPARE(server_->commands().count(QStringLiteral("catalog")), 1);
    QCOMPARE(repository.serverFor(QStringLiteral("CH"), QStringLiteral("Bern"))->city,
             u"Geneva, Zurich");
    // FR is not in the catalog, so serverFor builds a server from the country table instead.
    QCOMPARE(repository.serverFor(QStringLiteral("FR"), QStringLiteral("Paris"))->country,
             u"France");
    QVERIFY(!repository.serverFor(QString(), QStringLiteral("Paris")));

    // A forced refresh that fails keeps the list.
    server_->stop();
    const auto kept = awaitTask(repository.fetchServers(true));
    QVERIFY(kept);
    QCOMPARE(kept->size(), 3);
  }

  void firstFetchWithoutTheService() {
    server_->stop();
    // Removing the socket file makes the connect fail with the system's no-such-file error, which
    // travels into the failure text.
    QFile::remove(server_->socketPath());
    PreferencesService preferences(preferencesPath());
    Vpn2ServersRepository repository(*tunnel_, preferences);
    const auto servers = awaitTask(repository.fetchServers());
    QVERIFY(!servers);
    QCOMPARE(servers.error(),
             Failure(PlatformFailure{
                 u"no VPN2 catalog: service unreachable: No such file or directory"_qs,
                 u"A_CATALOG"_qs}));
  }

  // Error texts go into the log and the failure as they came, placeholders and all.
  void catalogErrorTextIsKeptAsItCame() {
    // The text carries percent escapes and a "%1" placeholder, which a chained arg() would fill
    // with the cache size.
    const QString why = QStringLiteral("GET /v1/bootstrap?next=%2Fa%3F%1 failed");
    server_->reply(QStringLiteral("catalog"),
                   QStringLiteral(R"({"ok":true,"result":{"error":"%1"}})").arg(why));
    PreferencesService preferences(preferencesPath());
    Vpn2ServersRepository repository(*tunnel_, preferences);
    logLines.clear();
    qInstallMessageHandler(captureLog);
    const auto servers = awaitTask(repository.fetchServers());
    qInstallMessageHandler(nullptr);
    QCOMPARE(servers.error(),
             Failure(PlatformFailure{u"no VPN2 catalog: "_qs + why, u"A_CATALOG"_qs}));
    // Each captured line starts with the prefix the app logger adds; the full dump is printed when
    // the check fails.
    QVERIFY2(logLines.contains(u"GGG -> VPN2: no catalog ("_qs + why + u"), keeping 0"_qs),
             qPrintable(logLines.join(u'\n')));
    // The tunnel service logs the error catalog it built, with version 0 and no countries.
    QVERIFY(logLines.contains(u"GGG -> VPN2: catalog v0 countries= error="_qs + why));
  }

  // A settings file that cannot be written makes every change a failure, and a later
  // change that the file takes succeeds again.
  void choicesThatMissTheDiskAreFailures() {
    QTemporaryDir readOnly;
    QVERIFY(readOnly.isValid());
    const QString path = readOnly.filePath(QStringLiteral("preferences.ini"));
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("[General]\nkill_switch=false\n");
    }
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser |
                                            QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The directory's permissions are narrowed along with the file's. Both are changed back below,
    // before the save that must succeed.
    QVERIFY(QFile::setPermissions(readOnly.path(), QFileDevice::Permissions(0x5555)));
    PreferencesService preferences(path);
    Vpn2ServersRepository repository(*tunnel_, preferences);
    VpnSettingsRepositoryImpl settings(preferences);
    {
      ActingAsNobody nobody;
      // The settings save, a favourite and a selection each fail against the same file.
      const Result<> saved = settings.save({.killSwitch = true});
      QVERIFY(!saved);
      QVERIFY2(failureMessage(saved.error()).startsWith(u"preferences not saved: "_qs + path),
               qPrintable(failureMessage(saved.error())));
      QVERIFY(!repository.setFavorite(QStringLiteral("de"), true));
      QVERIFY(!repository.setSelectedServerId(QStringLiteral("de")));
    }
    QVERIFY(QFile::setPermissions(readOnly.path(), QFileDevice::Permissions(0x7700)));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(settings.save({.killSwitch = true}));
    // A fresh PreferencesService reads the file, so the value is checked on disk rather than in
    // memory.
    QVERIFY(PreferencesService(path).getBool("kill_switch"));
  }

  void choicesSurviveARestart() {
    {
      PreferencesService preferences(preferencesPath());
      Vpn2ServersRepository repository(*tunnel_, preferences);
      repository.setFavorite(QStringLiteral("de"), true);
      repository.setFavorite(QStringLiteral("ch"), true);
      // Adding de twice and removing fr, which was never a favourite, leaves the list as [de, ch].
      repository.setFavorite(QStringLiteral("de"), true);
      repository.setFavorite(QStringLiteral("fr"), false);
      repository.setSelectedServerId(QStringLiteral("ch"));
      VpnSettingsRepositoryImpl settings(preferences);
      settings.save({.killSwitch = true,
                     .autoConnect = false,
                     .protocol = VpnProtocol::wireGuard,
                     .notifications = true});
    }
    PreferencesService preferences(preferencesPath());
    Vpn2ServersRepository repository(*tunnel_, preferences);
    QCOMPARE(preferences.getStringList("favorite_servers"),
             QStringList({QStringLiteral("de"), QStringLiteral("ch")}));
    QCOMPARE(repository.favoriteIds(), QSet<QString>({QStringLiteral("de"), QStringLiteral("ch")}));
    QCOMPARE(repository.selectedServerId(), QStringLiteral("ch"));
    const VpnSettings loaded = VpnSettingsRepositoryImpl(preferences).load();
    QCOMPARE(loaded, (VpnSettings{.killSwitch = true,
                                  .autoConnect = false,
                                  .protocol = VpnProtocol::wireGuard,
                                  .notifications = true}));

    repository.setFavorite(QStringLiteral("de"), false);
    repository.setSelectedServerId(std::nullopt);
    // Each change is read back through a new PreferencesService, which shows it was written at
    // once; clearing the selection removes the stored value.
    QCOMPARE(PreferencesService(preferencesPath()).getStringList("favorite_servers"),
             QStringList{QStringLiteral("ch")});
    QCOMPARE(PreferencesService(preferencesPath()).getString("selected_server"), std::nullopt);
  }

  void settingsDefaultWhenAbsent() {
    PreferencesService preferences(preferencesPath());
    QCOMPARE(VpnSettingsRepositoryImpl(preferences).load(), VpnSettings{});
  }
};

// Runs the tests without a GUI application. The moc include is needed for the Q_OBJECT class
// declared in this file.
QTEST_GUILESS_MAIN(Vpn2ServersRepositoryTest)
#include "vpn2_servers_repository_test.moc"
