// A connected service in the lab meets the events besides its own ticks: its
// uplink changes, its bridge breaks, the machine sleeps, the catalog drops,
// changes or retires its node. The service runs re-paced, so its five-minute
// catalog check comes every 15 s and a planned switch waits seconds, not
// minutes.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/run.h"
#include "lab_client.h"

namespace orvane::testing {
namespace {

using base::Json;
using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("nw"));

lab::Lab& theLab() { return lab::LabEnvironment::Get(); }

constexpr const char* kWebPage = "orvane lab web host\n";
// The router's side of the client's network, and a second address the
// router takes there when a test moves the client's gateway.
constexpr const char* kGateway = "192.168.77.1";
constexpr const char* kSecondGateway = "192.168.77.254";
// Housekeeping every 3 s puts the catalog check 15 s apart.
constexpr const char* kTimings = "minute=3s,switch_spread=1s,quiet_sample=1s,quiet_limit=30s";
constexpr auto kCatalogCheckWithin = 30s;

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = LabClientOptions(theLab());
    options.timings = kTimings;
    sandbox_ = std::make_unique<ServiceSandbox>(options);
    ASSERT_TRUE(sandbox_->start());
  }

  void TearDown() override {
    if (stopped_) (void)::kill(sandbox_->pid(), SIGCONT);
    if (sandbox_) {
      call(R"({"cmd":"disconnect"})");
      if (HasFailure()) std::cerr << "service log:\n" << sandbox_->log();
      sandbox_->stop(SIGTERM);
    }
    // The client's uplink as the lab made it.
    (void)theLab().Exec(theLab().client().netns, "ip", {"link", "del", "eth1"});
    (void)theLab().Exec(theLab().routerNetns(), "ip",
                        {"addr", "del", kSecondGateway + std::string("/24"), "dev",
                         "to-" + theLab().client().name});
    (void)theLab().Exec(theLab().client().netns, "ip",
                        {"route", "replace", "default", "via", kGateway, "dev", "eth0"});
    (void)theLab().Admin("POST", "/reset-faults");
    EXPECT_TRUE(theLab().ResetNetwork());
  }

  Json call(const std::string& line) {
    Connection c(sandbox_->socket());
    c.send(line + "\n");
    return base::parseJson(c.readLine(90s).value_or("")).value_or(Json());
  }
  Json state() { return call(R"({"cmd":"state"})")["result"]; }

  void connect(const std::string& args) {
    auto reply = call(R"({"cmd":"connect","args":)" + args + "}");
    ASSERT_EQ(reply["result"]["ok"], true) << reply;
    ASSERT_EQ(state()["phase"], "connected");
  }

  // Whether the service log shows `part` within `limit`, past its first
  // `from` bytes.
  bool logShows(const std::string& part, std::chrono::seconds limit, std::size_t from = 0) {
    for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(500ms)) {
      if (sandbox_->log().find(part, from) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > end) return false;
    }
  }
  std::size_t logMark() { return sandbox_->log().size(); }

  // The lab's web page fetched through the service's tunnel, retried for a
  // while: what a user's browser would see.
  std::string webPage(std::chrono::seconds limit) {
    std::string last;
    for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(500ms)) {
      auto page = base::Run("nsenter", {"-t", std::to_string(sandbox_->pid()), "-m", "-n", "--",
                                        "curl", "-sS", "--max-time", "3", "http://example.com/"});
      last = page.value_or(page.error().text());
      if (last == kWebPage || std::chrono::steady_clock::now() > end) return last;
    }
  }

  // The service's process frozen for `d`, as in a suspend.
  void sleepFor(std::chrono::seconds d) {
    ASSERT_EQ(::kill(sandbox_->pid(), SIGSTOP), 0);
    stopped_ = true;
    std::this_thread::sleep_for(d);
    ASSERT_EQ(::kill(sandbox_->pid(), SIGCONT), 0);
    stopped_ = false;
  }

  // The node's bridge drops its connections, as a restarted one would; the
  // process goes on listening.
  void dropBridgeConnections(const std::string& node) {
    auto killed =
        theLab().Exec(theLab().node(node).netns, "ss",
                      {"-K", "state", "established",
                       "( sport = :" + std::to_string(theLab().node(node).tlsPort) + " )"});
    ASSERT_TRUE(killed) << killed.error().text();
  }

  void editCatalog(const std::string& faults) {
    auto changed = theLab().Admin("POST", "/faults", faults);
    ASSERT_TRUE(changed) << changed.error().text();
  }

  std::unique_ptr<ServiceSandbox> sandbox_;
  bool stopped_ = false;
};

// The client moves to a second uplink through the router (another address,
// another gateway): the watch tells the session, which moves the tunnel's
// sockets, and the web host answers through the tunnel again.
TEST_F(NetworkTest, AChangedUplinkCarriesTheTunnelOn) {
  connect(R"({"country":"nl"})");
  const auto& client = theLab().client().netns;
  const auto& router = theLab().routerNetns();
  for (const auto& [ns, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {client,
            {"link", "add", "eth1", "type", "veth", "peer", "name", "to-client2", "netns", router}},
           {client, {"addr", "add", "192.168.78.2/24", "dev", "eth1"}},
           {client, {"link", "set", "eth1", "up"}},
           {router, {"addr", "add", "192.168.78.1/24", "dev", "to-client2"}},
           {router, {"link", "set", "to-client2", "up"}},
           {client, {"route", "replace", "default", "via", "192.168.78.1", "dev", "eth1"}}}) {
    auto done = theLab().Exec(ns, "ip", args);
    ASSERT_TRUE(done) << done.error().text();
  }
  EXPECT_TRUE(
      logShows("W2V-188: network (netlink): online=true type=wired dev=eth1 gw=192.168.78.1", 10s));
  EXPECT_TRUE(logShows("network change → wired: tunnel on", 10s));
  EXPECT_EQ(webPage(15s), kWebPage);
  EXPECT_EQ(state()["phase"], "connected");
}

// While on the bridge, a network change on which the node's UDP port
// answers again moves the tunnel to UDP.
TEST_F(NetworkTest, ANetworkChangeLeavesTheBridgeWhenUdpAnswersAgain) {
  const std::string node = "nl-ams-1";
  ASSERT_TRUE(theLab().Block("udp", node));
  connect(R"({"country":"nl"})");
  ASSERT_EQ(state()["path"], "tls");
  ASSERT_TRUE(theLab().Unblock("udp", node));
  // The reading must differ to count: the gateway moves to the router's
  // second address.
  ASSERT_TRUE(theLab().Exec(
      theLab().routerNetns(), "ip",
      {"addr", "add", kSecondGateway + std::string("/24"), "dev", "to-" + theLab().client().name}));
  ASSERT_TRUE(theLab().Exec(theLab().client().netns, "ip",
                            {"route", "replace", "default", "via", kSecondGateway}));
  EXPECT_TRUE(logShows("→ leaving the TLS path", 20s));
  for (int i = 0; i < 20 && state()["path"] != "wg"; ++i) std::this_thread::sleep_for(500ms);
  EXPECT_EQ(state()["path"], "wg");
  EXPECT_EQ(webPage(15s), kWebPage);
}

TEST_F(NetworkTest, ABrokenBridgeIsReopenedOnTheSameLocalPort) {
  connect(R"({"country":"nl","only_tls":true})");
  ASSERT_EQ(state()["path"], "tls");
  const auto node = state()["node_id"].get<std::string>();
  dropBridgeConnections(node);
  EXPECT_TRUE(logShows("reconnecting on the same local port", 15s));
  EXPECT_TRUE(logShows("tls link to " + node + " reopened on try 1", 15s));
  EXPECT_EQ(webPage(15s), kWebPage);
  EXPECT_EQ(state()["node_id"], node);
}

TEST_F(NetworkTest, ABridgeThatStaysDownHandsOverToTheWatchdog) {
  connect(R"({"country":"nl","only_tls":true})");
  const auto node = state()["node_id"].get<std::string>();
  ASSERT_TRUE(theLab().Block("tcp", node));
  dropBridgeConnections(node);
  EXPECT_TRUE(logShows("tls link reconnect try 3 failed", 60s));
  EXPECT_TRUE(logShows("did not come back after 3 tries → handing over to the watchdog", 10s));
  EXPECT_TRUE(logShows("tls link lost after 3 reconnects", 30s));
}

// A suspend of 40 s: the clock watcher takes it for a wake (the watchdog's
// gap rule too, unless the wake restarted its clocks first); a handshake
// younger than 180 s is not renewed.
TEST_F(NetworkTest, AShortSleepRestartsTheClocksWithoutAFreshHandshake) {
  connect(R"({"country":"nl"})");
  sleepFor(40s);
  EXPECT_TRUE(logShows("treated as a wake", 15s));
  EXPECT_TRUE(logShows("W2V-174: wake (platform): ", 15s));
  EXPECT_EQ(sandbox_->log().find("wake: handshake after sleep"), std::string::npos);
  EXPECT_EQ(webPage(15s), kWebPage);
  EXPECT_EQ(state()["phase"], "connected");
}

// A suspend longer than the handshake's freshness: after the wake the
// tunnel has a fresh handshake (WireGuard's own timers may renew it before
// the wake handling looks) and carries traffic again.
TEST_F(NetworkTest, ALongSleepLeavesAFreshlyHandshakenTunnel) {
  connect(R"({"country":"nl"})");
  sleepFor(200s);
  EXPECT_TRUE(logShows("W2V-174: wake (platform): ", 30s));
  EXPECT_EQ(webPage(15s), kWebPage);
  EXPECT_EQ(state()["phase"], "connected");
}

// The catalog's changes reach a connected session through its periodic
// check. Each case starts on de-fra-1, with de-ber-1 back as the country's
// other node.
class CatalogCheckTest : public NetworkTest {
 protected:
  void TearDown() override {
    (void)lab::Lab::Labctl(theLab().name(), {"node-fault", "de-ber-1", "none"});
    NetworkTest::TearDown();
  }

  void connectToFrankfurt() {
    ASSERT_TRUE(theLab().KillNode("de-ber-1"));
    connect(R"({"country":"de"})");
    ASSERT_EQ(state()["node_id"], "de-fra-1");
    ASSERT_TRUE(theLab().ReviveNode("de-ber-1"));
  }

  std::string nodeID() { return state()["node_id"].get<std::string>(); }
};

TEST_F(CatalogCheckTest, ANodeThatLeftTheCatalogIsLeft) {
  connectToFrankfurt();
  editCatalog(R"({"catalog_bump":1,"node_edits":{"de-fra-1":null}})");
  EXPECT_TRUE(logShows("node de-fra-1 left the catalog", kCatalogCheckWithin));
  for (int i = 0; i < 120 && nodeID() != "de-ber-1"; ++i) std::this_thread::sleep_for(1s);
  EXPECT_EQ(nodeID(), "de-ber-1");
  EXPECT_EQ(webPage(15s), kWebPage);
}

// The node's WireGuard entry moves to another of its ports: the session
// walks the ladder again and comes up on the new port.
TEST_F(CatalogCheckTest, ANodeWhoseUdpPortChangedIsWalkedAgain) {
  connectToFrankfurt();
  const auto& node = theLab().node("de-fra-1");
  ASSERT_GE(node.udpPorts.size(), 2u);
  const auto port = std::to_string(node.udpPorts[1]);
  editCatalog(R"({"catalog_bump":1,"node_edits":{"de-fra-1":{"entry_points":[{"address":")" +
              node.ipv4 + R"(","port":)" + port + R"(,"path":"wg","transport":"udp"}]}}})");
  EXPECT_TRUE(logShows("node de-fra-1 changed in the catalog", kCatalogCheckWithin));
  EXPECT_TRUE(logShows("watchdog: recovered on de-fra-1:" + port + " [wg]", 90s));
  EXPECT_EQ(webPage(15s), kWebPage);
  EXPECT_EQ(state()["phase"], "connected");
}

// A change to the node's bridge entry alone leaves a tunnel on UDP as it is.
TEST_F(CatalogCheckTest, AChangeToTheBridgeEntryAloneChangesNothing) {
  connectToFrankfurt();
  ASSERT_EQ(state()["path"], "wg");
  const auto& node = theLab().node("de-fra-1");
  auto mark = logMark();
  editCatalog(R"({"catalog_bump":1,"node_edits":{"de-fra-1":{"tls":{"address":")" + node.ipv4 +
              R"(","port":8443,"sha256":")" + std::string(64, '0') + R"("}}}})");
  ASSERT_TRUE(logShows("stored, taking it into use", kCatalogCheckWithin, mark));
  // Whatever the check decides follows at once; give it a tick.
  std::this_thread::sleep_for(5s);
  auto log = sandbox_->log();
  EXPECT_EQ(log.find("changed in the catalog", mark), std::string::npos) << log.substr(mark);
  EXPECT_EQ(log.find("leave:", mark), std::string::npos) << log.substr(mark);
  EXPECT_EQ(nodeID(), "de-fra-1");
  EXPECT_EQ(state()["path"], "wg");
  EXPECT_EQ(webPage(15s), kWebPage);
}

// The node in use is tagged "leave": the session moves to another node of
// its country on the same interface, and says so in its telemetry.
TEST_F(CatalogCheckTest, ANodeTaggedLeaveHandsTheSessionOn) {
  connectToFrankfurt();
  editCatalog(R"({"catalog_bump":1,"node_edits":{"de-fra-1":{"tags":["leave"]}}})");
  EXPECT_TRUE(logShows("leave: de-fra-1 is tagged `leave`", kCatalogCheckWithin));
  EXPECT_TRUE(logShows("leave: from=de-fra-1 to=de-ber-1 result=ok", 60s));
  EXPECT_EQ(nodeID(), "de-ber-1");
  EXPECT_EQ(webPage(15s), kWebPage);
  // The stop uploads the session's telemetry, the switch's record with it.
  call(R"({"cmd":"disconnect"})");
  auto api = theLab().Admin("GET", "/state");
  ASSERT_TRUE(api) << api.error().text();
  auto received = (*api)["telemetry"].dump();
  EXPECT_NE(received.find("node-switch"), std::string::npos) << received;
  EXPECT_NE(received.find("leave from=de-fra-1 to=de-ber-1 result=ok gap_ms="), std::string::npos)
      << received;
}

// A busy tunnel holds the planned switch back until a quiet second.
TEST_F(CatalogCheckTest, APlannedSwitchWaitsForAQuietMoment) {
  connectToFrankfurt();
  editCatalog(R"({"catalog_bump":1,"node_edits":{"de-fra-1":{"tags":["leave"]}}})");
  // About 120 kB/s each way, far above what a quiet sample allows, until
  // well after the next check has found the tag.
  std::thread busy([&] {
    (void)base::Run("nsenter", {"-t", std::to_string(sandbox_->pid()), "-n", "--", "ping", "-q",
                                "-i", "0.01", "-s", "1200", "-w", "25", theLab().web().ipv4});
  });
  bool tagged = logShows("leave: de-fra-1 is tagged `leave`", kCatalogCheckWithin);
  busy.join();
  ASSERT_TRUE(tagged);
  EXPECT_EQ(sandbox_->log().find("leave: from="), std::string::npos)
      << "the switch did not wait for the traffic to end";
  EXPECT_TRUE(logShows("leave: from=de-fra-1 to=de-ber-1 result=ok", 20s));
  EXPECT_EQ(webPage(15s), kWebPage);
}

// The candidate answers knocks but lets no tunnel's handshake through, and
// its bridge is unreachable: each move is rolled back and the tunnel goes on
// over the leaving node. After three failures the session stops trying
// until the catalog changes.
TEST_F(CatalogCheckTest, ACandidateWithoutHandshakeIsRolledBackThreeTimesPerCatalog) {
  connectToFrankfurt();
  ASSERT_TRUE(lab::Lab::Labctl(theLab().name(), {"node-fault", "de-ber-1", "no-handshake"}));
  ASSERT_TRUE(theLab().Block("tcp", "de-ber-1"));
  editCatalog(R"({"catalog_bump":1,"node_edits":{"de-fra-1":{"tags":["leave"]}}})");
  const std::string rolledBack = "leave: from=de-fra-1 to=de-ber-1 result=rollback";
  EXPECT_TRUE(logShows(rolledBack, kCatalogCheckWithin + 20s));
  EXPECT_EQ(nodeID(), "de-fra-1");
  EXPECT_EQ(webPage(15s), kWebPage);

  EXPECT_TRUE(logShows("→ not trying again until the catalog changes", 4 * kCatalogCheckWithin));
  auto log = sandbox_->log();
  std::size_t rollbacks = 0;
  for (auto at = log.find(rolledBack); at != std::string::npos; at = log.find(rolledBack, at + 1))
    ++rollbacks;
  EXPECT_EQ(rollbacks, 3u);
  EXPECT_EQ(nodeID(), "de-fra-1");

  auto mark = logMark();
  editCatalog(R"({"catalog_bump":2,"node_edits":{"de-fra-1":{"tags":["leave"]}}})");
  EXPECT_TRUE(logShows("leave: de-fra-1 is tagged `leave`", kCatalogCheckWithin, mark));
  EXPECT_EQ(webPage(15s), kWebPage);
}

}  // namespace
}  // namespace orvane::testing
