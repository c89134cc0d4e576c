// The real service in the lab's client namespace against the lab's
// control-plane API, reached over the lab's network by its name (the web
// host is the resolver): catalog refreshes, telemetry and release.
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json.h"
#include "lab_service.h"

namespace orvane::testing {
namespace {

using base::Json;

class ServiceAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<ServiceSandbox>(LabClientOptions());
    ASSERT_TRUE(sandbox_->start());
  }

  std::unique_ptr<ServiceSandbox> sandbox_;
};

// Each country the lab runs nodes in, upper-case, with how many.
std::map<std::string, int> labCountries() {
  std::map<std::string, int> out;
  for (const auto& node : TheLab().nodes()) {
    std::string iso = node.country;
    for (auto& c : iso) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ++out[iso];
  }
  return out;
}

TEST_F(ServiceAPITest, CatalogRefreshesFromTheAPIWithAndWithoutTheEntityTag) {
  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog"})"),
            R"({"ok":true,"result":{"error":"no catalog"}})");
  const std::string answer = sandbox_->call(R"({"cmd":"catalog","args":{"refresh":1}})");
  auto catalog = base::parseJson(answer).value_or(Json());
  ASSERT_EQ(catalog["ok"], true) << answer;
  EXPECT_EQ(catalog["result"]["version"], 5) << answer;
  std::map<std::string, int> listed;
  for (const auto& country : catalog["result"]["countries"])
    listed[country["iso"].get<std::string>()] = country["nodes"].get<int>();
  EXPECT_EQ(listed, labCountries()) << "the catalog is not the lab's own: " << answer;

  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog","args":{"refresh":1}})"), answer);  // not modified
  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog","args":{"refresh":2}})"), answer);  // whole again
  EXPECT_EQ(sandbox_->call(R"({"cmd":"catalog"})"), answer);

  auto log = sandbox_->log();
  EXPECT_NE(log.find("/v1/bootstrap → 304"), std::string::npos) << log;
  EXPECT_NE(log.find("catalog: catalog v5 applied: " + std::to_string(TheLab().nodes().size()) +
                     " nodes"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(sandbox_->stateDir() / "catalog.sealed.json"));
  auto telemetry = base::ReadFile(sandbox_->stateDir() / "telemetry.jsonl").value_or("");
  EXPECT_NE(telemetry.find("wg_catalog_ok"), std::string::npos);
}

// What the app saw itself is recorded as a closed attempt against the catalog
// in use; a second such call is a record of its own.
TEST_F(ServiceAPITest, AppAttemptIsRecorded) {
  ASSERT_EQ(base::Json::parse(sandbox_->call(R"({"cmd":"catalog","args":{"refresh":1}})"))["ok"],
            true);
  EXPECT_EQ(sandbox_->call(R"({"cmd":"appAttempt","args":{"outcome":"A_API_UNREACHABLE",)"
                           R"("stage":"catalog","code":"","text":"offline","kill_switch":true}})"),
            R"({"ok":true})");
  EXPECT_EQ(sandbox_->call(R"({"cmd":"appAttempt","args":{"outcome":"OK"}})"), R"({"ok":true})");
  EXPECT_EQ(base::Json::parse(sandbox_->call(R"({"cmd":"appAttempt","args":{"outcome":7}})"))["ok"],
            false);

  std::vector<base::Json> attempts;
  std::istringstream lines(base::ReadFile(sandbox_->stateDir() / "telemetry.jsonl").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    auto record = base::Json::parse(line);
    if (record.value("kind", "") == "attempt") attempts.push_back(record);
  }
  ASSERT_EQ(attempts.size(), 2u);
  const auto& failed = attempts[0];
  EXPECT_EQ(failed["outcome"], "A_API_UNREACHABLE");
  EXPECT_EQ(failed["stage"], "catalog");
  EXPECT_TRUE(failed["error_code"].is_null());
  EXPECT_EQ(failed["error_text"], "offline");
  EXPECT_EQ(failed["kill_switch"], true);
  EXPECT_EQ(failed["catalog_version"], 5);
  // The service read its uplink (the lab client's veth) before its socket opened.
  EXPECT_EQ(failed["network_type"], "wired");
  EXPECT_EQ(failed["ladder_trace"], base::Json::array());
  EXPECT_TRUE(failed["endpoint"].is_null());
  EXPECT_TRUE(failed["alive_60s"].is_null());
  EXPECT_EQ(attempts[1]["outcome"], "OK");
  EXPECT_EQ(attempts[1]["alive_60s"], true);
  EXPECT_TRUE(attempts[1]["stage"].is_null());
  EXPECT_NE(failed["attempt_id"], attempts[1]["attempt_id"]);
}

TEST_F(ServiceAPITest, NoteFlushAndRelease) {
  EXPECT_EQ(sandbox_->call(R"({"cmd":"note","args":{"name":"demo_note","params":{"k":"v"}}})"),
            R"({"ok":true})");
  auto telemetry = base::ReadFile(sandbox_->stateDir() / "telemetry.jsonl").value_or("");
  EXPECT_NE(telemetry.find("demo_note"), std::string::npos) << telemetry;

  // An unregistered device keeps its records and sends nothing.
  EXPECT_EQ(sandbox_->call(R"({"cmd":"flush"})"), R"({"ok":true,"result":0})");
  EXPECT_EQ(sandbox_->call(R"({"cmd":"release"})"), R"({"ok":true})");
  EXPECT_NE(base::ReadFile(sandbox_->stateDir() / "telemetry.jsonl").value_or("").find("demo_note"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
