// The repository over the real platform and transport, against the in-test line server:
// the interleavings that only show with real calls that take their time.

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "shared/data/services/preferences_service.h"
#include "shared/data/vpn2/vpn2_vpn_repository.h"
#include "testing/await_task.h"
#include "testing/fake_clock.h"
#include "testing/line_server.h"
#include "vpn_client/service_vpn_platform.h"

namespace {

using namespace std::chrono_literals;

VpnServer germany() { return VpnServer{u"de"_qs, u"de"_qs, u"Germany"_qs, u""_qs, std::nullopt}; }

}  // namespace

class Vpn2VpnRepositorySocketTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  FakeClock clock_;
  std::unique_ptr<LineServer> server_;
  std::unique_ptr<ServiceVpnPlatform> platform_;
  std::unique_ptr<PreferencesService> preferences_;
  std::unique_ptr<Vpn2TunnelService> tunnel_;
  std::unique_ptr<Vpn2ServersRepository> servers_;
  std::unique_ptr<Vpn2VpnRepository> repository_;

  QJsonObject serviceState(const QString& phase) const {
    return {{QStringLiteral("phase"), phase},
            {QStringLiteral("country"), QStringLiteral("DE")},
            {QStringLiteral("updated_at"), clock_.nowSeconds()}};
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void init() {
    server_ = std::make_unique<LineServer>(dir_.filePath(QStringLiteral("vpn2.sock")));
    QVERIFY(server_->start());
    platform_ = std::make_unique<ServiceVpnPlatform>(UnixSocketTransport(server_->socketPath()));
    preferences_ = std::make_unique<PreferencesService>(dir_.filePath(QStringLiteral("p.ini")));
    tunnel_ = std::make_unique<Vpn2TunnelService>(*platform_, clock_);
    servers_ = std::make_unique<Vpn2ServersRepository>(*tunnel_, *preferences_);
    repository_ = std::make_unique<Vpn2VpnRepository>(*tunnel_, *servers_, clock_);
  }

  void cleanup() {
    repository_.reset();
    servers_.reset();
    tunnel_.reset();
    platform_.reset();
    server_.reset();
  }

  // The user disconnects while the start's probe is still out: the service hears the stop
  // and never a "connect" after it, and the app stays disconnected.
  void disconnectDuringTheProbeIsNotUndone() {
    server_->answerAfter(QStringLiteral("state"), 500ms);
    auto connecting = repository_->connect(false, VpnProtocol::automatic, germany());
    QTRY_COMPARE(server_->commands().count(u"state"_qs), 1);
    QTest::qWait(100);
    QVERIFY(awaitTask(repository_->disconnect()));

    QCOMPARE(awaitTask(std::move(connecting)).error(), Failure(CancelledFailure{u"cancelled"_qs}));
    QTest::qWait(200);
    QVERIFY2(!server_->commands().contains(u"connect"_qs),
             qPrintable(server_->commands().join(u' ')));
    QCOMPARE(repository_->current().status, VpnStatus::disconnected);
  }

  // A service that takes the start and then stops answering: the dial's 2-second poll asks
  // again only once its last query has ended, so one query is open at a time, not one per
  // tick.
  void hungServiceHoldsOneQueryOfTheDial() {
    server_->setState(serviceState(QStringLiteral("knocking")));
    server_->neverAnswer(QStringLiteral("connect"));
    auto connecting = repository_->connect(false, VpnProtocol::automatic, germany());
    QTRY_VERIFY(server_->commands().contains(u"connect"_qs));
    server_->neverAnswer(QStringLiteral("state"));
    for (int tick = 0; tick < 15; ++tick) {
      clock_.advance(2s);
      QTest::qWait(20);
    }
    QTRY_COMPARE(server_->openCalls(QStringLiteral("state")), 1);
    QCOMPARE(server_->commands().count(u"state"_qs), 2);  // the probe and one poll
    QVERIFY(!connecting.isReady());
  }
};

QTEST_GUILESS_MAIN(Vpn2VpnRepositorySocketTest)
#include "vpn2_vpn_repository_socket_test.moc"
