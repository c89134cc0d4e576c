// The order and bookkeeping of a round, over a scripted prober: which rungs
// are knocked, in what order, and what the round remembers.

#include "ladder/ladder.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

namespace orvane::ladder {
namespace {

using namespace std::chrono_literals;

// Stands in for the network. It records every endpoint knocked and every bridge config tried. A
// knock answers in 15ms only for endpoints in `answering` and is otherwise unanswered. Every
// bridge fails at the "pin" stage, so each TLS rung in these tests fails.
class ScriptedProber final : public Prober {
 public:
  std::set<std::string> answering;  // endpoints that answer a knock
  std::vector<std::string> knocked;
  std::vector<BridgeConfig> bridges;
  std::function<void()> afterKnock;

  KnockResult Knock(const base::Context&, const std::string& endpoint, const BindOpened&) override {
    knocked.push_back(endpoint);
    // Runs after the endpoint is recorded but before the answer, so a test can end the context
    // between knocks.
    if (afterKnock) afterKnock();
    if (answering.contains(endpoint)) return {15ms, true};
    return {};
  }
  base::Result<std::shared_ptr<Link>> OpenBridge(const base::Context&, BridgeConfig cfg) override {
    bridges.push_back(cfg);
    return base::fail(
        base::Error::of(StageError{"pin", "certificate fingerprint 0123… is not the catalog pin"},
                        "tls path: pin: …"));
  }
};

class RoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep each test's memory file apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("ladder-round-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    round_.Node.ID = "nl-1";
    // Three UDP points on one host, marked "", "ovpn" and "wg". The tests below expect 51820 and
    // 443 to be knocked and 1194 never to be.
    round_.Node.EntryPoints = {{"192.0.2.1", 51820, "", "udp"},
                               {"192.0.2.1", 1194, "ovpn", "udp"},
                               {"192.0.2.1", 443, "wg", "udp"}};
    round_.Node.TLS = catalog::TLSEntry{"192.0.2.1", 8443, std::string(64, 'a')};
    round_.Memory = std::make_shared<Memory>(dir_ / "ladder-memory.json");
    round_.NetKey = "net";
    round_.Prober = prober_;
    // Keeps every log line so logged() can search them for a substring.
    round_.Log =
        logx::Logger([this](logx::Level, std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  bool logged(std::string_view text) const {
    return std::ranges::any_of(lines_,
                               [&](const auto& l) { return l.find(text) != std::string::npos; });
  }

  std::filesystem::path dir_;
  std::shared_ptr<ScriptedProber> prober_ = std::make_shared<ScriptedProber>();
  Round round_;
  std::vector<std::string> lines_;
};

TEST_F(RoundTest, OnlyWireGuardPointsAreKnockedAndTheRememberedPortGoesFirst) {
  prober_->answering = {"192.0.2.1:443"};
  round_.Memory->RememberUDP("net", 443);
  auto out = round_.Run(base::Context::background());
  EXPECT_TRUE(out.OK);
  EXPECT_EQ(prober_->knocked, std::vector<std::string>{"192.0.2.1:443"});
  // Each hit is the port and the elapsed milliseconds: 443 answered in the scripted 15ms, giving
  // "443:15".
  EXPECT_EQ(out.Hits, std::vector<std::string>{"443:15"});
  EXPECT_EQ(out.ProbeReason(), "hits=443:15 miss=-");
}

TEST_F(RoundTest, AForeignRememberedPortKeepsTheOrderAndIsForgotten) {
  round_.Memory->RememberUDP("net", 7777);
  round_.Resolve = [](const std::string& hostPort) {
    return "[64:ff9b::c000:201]" + hostPort.substr(hostPort.rfind(':'));
  };
  auto out = round_.Run(base::Context::background());
  EXPECT_FALSE(out.OK);
  EXPECT_EQ(prober_->knocked,
            (std::vector<std::string>{"[64:ff9b::c000:201]:51820", "[64:ff9b::c000:201]:443"}));
  // 7777 is not among the node's points; it is not knocked, the catalog order stands, and its
  // record is cleared to port 0.
  EXPECT_EQ(round_.Memory->Get("net").Port, 0);
  EXPECT_EQ(out.ProbeReason(), "hits=- miss=51820,443") << "no token: no TLS rung";
  EXPECT_TRUE(logged("every UDP point silent, no TLS step (node_tls=true token=false)"));
}

TEST_F(RoundTest, TLSWorkedLastKnocksOneUDPPortThenTheBridge) {
  round_.Token = "t";
  round_.Memory->RememberUDP("net", 443);
  round_.Memory->RememberTLS("net");
  int refreshes = 0;
  // Called once, with the stage of the failed bridge. It returns a new address, pin and token,
  // which the round uses for exactly one more bridge attempt.
  round_.RefreshTLS = [&](const base::Context&, const std::string& stage) {
    EXPECT_EQ(stage, "pin");
    ++refreshes;
    return TLSRefresh{catalog::TLSEntry{"192.0.2.9", 9443, std::string(64, 'b')}, "t2", true};
  };
  auto out = round_.Run(base::Context::background());
  EXPECT_FALSE(out.OK);
  EXPECT_EQ(prober_->knocked, std::vector<std::string>{"192.0.2.1:443"});
  ASSERT_EQ(prober_->bridges.size(), 2u) << "one retry after the refresh";
  EXPECT_EQ(prober_->bridges[1].Address, "192.0.2.9:9443");
  EXPECT_EQ(prober_->bridges[1].Token, "t2");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(out.Detail, "tls: pin");
  ASSERT_EQ(out.Trace.size(), 2u) << "the retried pass leaves no entry of its own";
  // The first pass's trace entry is updated to the refreshed port 9443 rather than a third entry
  // being added.
  EXPECT_EQ(out.Trace[1].Port, 9443);
  EXPECT_TRUE(round_.Memory->Get("net").TLS) << "TLS first: the memory is not forgotten";
  EXPECT_TRUE(logged("tls path: retrying once with refreshed catalog"));
}

TEST_F(RoundTest, OnlyTLSWithoutATLSEntryKnocksNothing) {
  round_.OnlyTLS = true;
  round_.Token = "t";
  // With no TLS entry, OnlyTLS leaves nothing to try: no UDP knock and no bridge.
  round_.Node.TLS.reset();
  auto out = round_.Run(base::Context::background());
  EXPECT_FALSE(out.OK);
  EXPECT_TRUE(prober_->knocked.empty());
  EXPECT_TRUE(logged(
      "round on nl-1: udp=[] tls=false remembered_port=0 tls_worked_last=false only_tls=true"));
  EXPECT_TRUE(logged("every UDP point silent, no TLS step"));
}

TEST_F(RoundTest, AnEndedContextStopsBetweenKnocks) {
  round_.Token = "t";
  round_.Memory->RememberUDP("net", 51820);
  auto ctx = base::Context::background().withCancel();
  // The context ends right after the first knock, so the round stops before any other UDP point
  // and before the bridge.
  prober_->afterKnock = [&] { ctx.cancel(); };
  auto out = round_.Run(ctx);
  EXPECT_FALSE(out.OK);
  EXPECT_EQ(prober_->knocked.size(), 1u);
  EXPECT_TRUE(prober_->bridges.empty());
  EXPECT_EQ(round_.Memory->Get("net").Port, 51820) << "the memory is unchanged";
}

}  // namespace
}  // namespace orvane::ladder
