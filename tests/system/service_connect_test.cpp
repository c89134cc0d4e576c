// The real service in the lab's client namespace while the router drops
// what the client sends to the lab API: a connect stays in its first phase
// until it is cancelled, by a caller or by a signal.
#include <signal.h>

#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "base/json.h"
#include "lab_service.h"

namespace orvane::testing {
namespace {

using base::Json;
using namespace std::chrono_literals;

Json parsed(const std::string& line) {
  auto j = base::parseJson(line);
  EXPECT_TRUE(j) << "not JSON: " << line;
  return j ? *j : Json();
}

class ServiceConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheLab().Block("tcp", "api"));
    sandbox_ = std::make_unique<ServiceSandbox>(LabClientOptions());
    ASSERT_TRUE(sandbox_->start());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "service log:\n" << sandbox_->log();
    sandbox_.reset();
    EXPECT_TRUE(TheLab().Unblock("tcp", "api"));
  }

  std::unique_ptr<ServiceSandbox> sandbox_;
};

TEST_F(ServiceConnectTest, SubscriptionFollowsConnectAndDisconnect) {
  Connection sub(sandbox_->socket());
  sub.send("{\"cmd\":\"subscribe\"}\n");
  EXPECT_EQ(sub.readLine(), R"({"event":"state","data":{"phase":"idle","updated_at":0}})");

  auto first = std::async(std::launch::async, [&] {
    return sandbox_->call(R"({"cmd":"connect","args":{"country":"DE","kill_switch":false}})");
  });
  auto catalog = parsed(sub.readLine().value_or(""));
  EXPECT_EQ(catalog["event"], "state");
  EXPECT_EQ(catalog["data"]["phase"], "catalog");
  EXPECT_EQ(catalog["data"]["country"], "DE");
  auto attempt = catalog["data"]["attempt_id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(attempt, std::regex("[0-9a-f]{32}")));

  // A second connect is refused and leaves the first one running.
  EXPECT_EQ(sandbox_->call(R"({"cmd":"connect","args":{"country":"NL"}})"),
            R"({"ok":true,"result":{"ok":false,"failure":{"outcome":"X_UNKNOWN","stage":"start",)"
            R"("text":"core: a session is already running"}}})");
  EXPECT_EQ(parsed(sandbox_->call(R"({"cmd":"state"})"))["result"]["phase"], "catalog");
  EXPECT_EQ(sandbox_->call(R"({"cmd":"lastRequest"})"),
            R"({"ok":true,"result":{"country":"NL","kill_switch":false,"started_by":"app"}})");
  EXPECT_EQ(parsed(sandbox_->call(R"({"cmd":"holderState"})"))["result"]["phase"], "catalog");

  EXPECT_EQ(sandbox_->call(R"({"cmd":"disconnect","args":{"reason":"user"}})"), R"({"ok":true})");
  auto reply = parsed(first.get());
  EXPECT_EQ(reply["result"]["ok"], false);
  EXPECT_EQ(reply["result"]["failure"]["outcome"], "C_CANCELLED");
  EXPECT_EQ(reply["result"]["failure"]["attempt_id"], attempt);

  // The stop leaves the state idle; the cancelled connect's failure goes to
  // its caller only.
  auto idle = parsed(sub.readLine().value_or("{}"));
  EXPECT_EQ(idle["data"]["phase"], "idle");
  EXPECT_FALSE(idle["data"].contains("failure")) << idle;

  sub.send("bye\n");
  EXPECT_TRUE(sub.closedWithin(20s)) << "a further line ends the subscription";
}

TEST_F(ServiceConnectTest, ASubscriberThatStopsReadingIsDroppedWithoutHoldingUpOthers) {
  Connection stalled(sandbox_->socket());
  stalled.send("{\"cmd\":\"subscribe\"}\n");
  Connection reader(sandbox_->socket());
  reader.send("{\"cmd\":\"subscribe\"}\n");
  ASSERT_TRUE(reader.readLine());

  // Each connect and disconnect publishes two states; the stalled
  // subscriber's socket buffer fills, then its queue, and it is dropped.
  int cycles = 0;
  for (; cycles < 3000 && !stalled.hungUp(); ++cycles) {
    auto connect = std::async(std::launch::async, [&] {
      return sandbox_->call(R"({"cmd":"connect","args":{"country":"DE"}})");
    });
    ASSERT_EQ(parsed(reader.readLine().value_or(""))["data"]["phase"], "catalog")
        << "cycle " << cycles;
    sandbox_->call(R"({"cmd":"disconnect"})");
    ASSERT_EQ(parsed(connect.get())["result"]["failure"]["outcome"], "C_CANCELLED");
    auto event = parsed(reader.readLine().value_or("{}"));
    ASSERT_EQ(event.value("/data/phase"_json_pointer, ""), "idle") << "cycle " << cycles;
  }
  EXPECT_LT(cycles, 3000) << "the stalled subscriber was never dropped";
}

TEST_F(ServiceConnectTest, ASignalDuringAConnectCancelsIt) {
  ServiceSandbox& sandbox = *sandbox_;
  Connection sub(sandbox.socket());
  sub.send("{\"cmd\":\"subscribe\"}\n");
  ASSERT_TRUE(sub.readLine());
  Connection connect(sandbox.socket());
  connect.send("{\"cmd\":\"connect\",\"args\":{\"country\":\"DE\"}}\n");
  ASSERT_TRUE(sub.readLine());  // phase "catalog": the connect is running

  EXPECT_EQ(sandbox.stop(SIGTERM), 0);
  auto reply = parsed(connect.readLine().value_or(""));
  EXPECT_EQ(reply["result"]["failure"]["outcome"], "C_CANCELLED");
  auto log = sandbox.log();
  auto stopping = log.find("service stopping"), cancelled = log.find("connect cancelled");
  ASSERT_NE(cancelled, std::string::npos);
  EXPECT_LT(stopping, cancelled);
}

}  // namespace
}  // namespace orvane::testing
