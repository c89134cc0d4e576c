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
    QFile::remove(preferencesPath());
    server_ = std::make_unique<LineServer>(dir_.filePath(QStringLiteral("vpn2.sock")));
    QVERIFY(server_->start());
    platform_ = std::make_unique<ServiceVpnPlatform>(UnixSocketTransport(server_->socketPath()));
    tunnel_ = std::make_unique<Vpn2TunnelService>(*platform_, clock_);
  }

  void cleanup() {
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
    QCOMPARE(servers->at(1).country, u"Switzerland");
    QCOMPARE(servers->at(1).city, u"Geneva, Zurich");
    QCOMPARE(servers->at(2).country, u"XK");
    QCOMPARE(server_->calls().last().value(QStringLiteral("args")).toObject(),
             QJsonObject({{QStringLiteral("refresh"), 1}}));

    // The second fetch is served from memory; a state's country resolves to the cached server.
    QVERIFY(awaitTask(repository.fetchServers()));
    QCOMPARE(server_->commands().count(QStringLiteral("catalog")), 1);
    QCOMPARE(repository.serverFor(QStringLiteral("CH"), QStringLiteral("Bern"))->city,
             u"Geneva, Zurich");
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

  void choicesSurviveARestart() {
    {
      PreferencesService preferences(preferencesPath());
      Vpn2ServersRepository repository(*tunnel_, preferences);
      repository.setFavorite(QStringLiteral("de"), true);
      repository.setFavorite(QStringLiteral("ch"), true);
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
    QCOMPARE(PreferencesService(preferencesPath()).getStringList("favorite_servers"),
             QStringList{QStringLiteral("ch")});
    QCOMPARE(PreferencesService(preferencesPath()).getString("selected_server"), std::nullopt);
  }

  void settingsDefaultWhenAbsent() {
    PreferencesService preferences(preferencesPath());
    QCOMPARE(VpnSettingsRepositoryImpl(preferences).load(), VpnSettings{});
  }
};

QTEST_GUILESS_MAIN(Vpn2ServersRepositoryTest)
#include "vpn2_servers_repository_test.moc"
