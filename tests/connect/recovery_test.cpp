// Live recovery in real time, so minutes per case: the node in use dies
// while the client keeps sending. Each case runs as a test of its own (ctest
// runs them side by side, each with its own lab).
#include <algorithm>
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
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("rc"));

lab::Lab& theLab() { return lab::LabEnvironment::Get(); }

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<ServiceSandbox>(LabClientOptions(theLab()));
    ASSERT_TRUE(sandbox_->start());
  }

  void TearDown() override {
    stopTraffic();
    if (sandbox_) {
      call(R"({"cmd":"disconnect"})");
      if (HasFailure()) std::cerr << "service log:\n" << sandbox_->log();
      sandbox_->stop(SIGTERM);
    }
    EXPECT_TRUE(theLab().ResetNetwork());
  }

  Json call(const std::string& line) {
    Connection c(sandbox_->socket());
    c.send(line + "\n");
    return base::parseJson(c.readLine(90s).value_or("")).value_or(Json());
  }
  Json state() { return call(R"({"cmd":"state"})")["result"]; }

  // Waits for the phase; the states seen on the way, without repeats.
  std::vector<std::string> waitFor(const std::string& phase, std::chrono::seconds limit) {
    std::vector<std::string> seen;
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1s)) {
      auto p = state().value("phase", "");
      if (seen.empty() || seen.back() != p) seen.push_back(p);
      if (p == phase) break;
    }
    return seen;
  }

  // The client keeps sending into the tunnel, as a user's programs would;
  // without traffic an unanswered tunnel is only idle.
  void startTraffic() {
    traffic_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        (void)theLab().Exec(theLab().client().netns, "ping",
                            {"-c", "1", "-W", "1", theLab().web().ipv4});
        std::this_thread::sleep_for(500ms);
      }
    });
  }
  void stopTraffic() {
    traffic_.request_stop();
    if (traffic_.joinable()) traffic_.join();
  }

  std::string interfaceIndex() {
    auto out = theLab().Exec(theLab().client().netns, "cat", {"/sys/class/net/orvane0/ifindex"});
    return out ? *out : "";
  }

  std::unique_ptr<ServiceSandbox> sandbox_;
  std::jthread traffic_;
};

// The lab's free German node dies under the session; the paid one takes
// over (a session on the paid one would not be moved down to the free one).
TEST_F(RecoveryTest, ADeadNodeIsReplacedByAnotherOfItsCountryOnTheSameInterface) {
  const std::string dead = "de-fra-1", spare = "de-ber-1";
  ASSERT_EQ(theLab().node(dead).country, theLab().node(spare).country);
  ASSERT_TRUE(theLab().KillNode(spare));  // so the connect lands on the other one
  ASSERT_EQ(call(R"({"cmd":"connect","args":{"country":"de"}})")["result"]["ok"], true);
  ASSERT_EQ(state()["node_id"], dead);
  ASSERT_TRUE(theLab().ReviveNode(spare));
  auto index = interfaceIndex();
  ASSERT_FALSE(index.empty());

  ASSERT_TRUE(theLab().KillNode(dead));
  startTraffic();
  auto seen = waitFor("recovering", 300s);
  ASSERT_EQ(seen.back(), "recovering") << ::testing::PrintToString(seen);
  seen = waitFor("connected", 180s);
  ASSERT_EQ(seen.back(), "connected") << ::testing::PrintToString(seen);
  stopTraffic();

  auto s = state();
  EXPECT_EQ(s["node_id"], spare) << s;
  EXPECT_EQ(interfaceIndex(), index) << "the tunnel interface was made again";
  auto page = base::Run("nsenter", {"-t", std::to_string(sandbox_->pid()), "-m", "-n", "--", "curl",
                                    "-sS", "--max-time", "5", "http://example.com/"});
  EXPECT_EQ(page.value_or(page.error().text()), "orvane lab web host\n");
}

TEST_F(RecoveryTest, WithEveryNodeOfTheCountryDeadTheSessionDies) {
  ASSERT_EQ(call(R"({"cmd":"connect","args":{"country":"nl"}})")["result"]["ok"], true);
  ASSERT_TRUE(theLab().KillNode(state()["node_id"].get<std::string>()));
  startTraffic();
  auto seen = waitFor("failed", 900s);
  ASSERT_EQ(seen.back(), "failed") << ::testing::PrintToString(seen);
  EXPECT_NE(std::ranges::find(seen, "recovering"), seen.end()) << ::testing::PrintToString(seen);
  auto s = state();
  EXPECT_EQ(s["failure"]["outcome"], "S_REKEY_FAILED") << s;
  EXPECT_EQ(s["failure"]["stage"], "handshake") << s;
  EXPECT_EQ(s["failure"]["text"].get<std::string>().rfind("no recovery in ", 0), 0u) << s;
  EXPECT_FALSE(theLab().Exec(theLab().client().netns, "ip", {"link", "show", "orvane0"}))
      << "the dead session left its interface";
}

}  // namespace
}  // namespace orvane::testing
