/*
 * Exercises the attempt functions against a real recorder that buffers into the telemetry
 * fixture's directory. Each test closes attempts, reads the buffered JSON lines back and checks
 * field by field how outcome, stage, error code, alive_60s, trace and endpoint are written,
 * including which stay null. A table checks that classify and classifiedFailure map each error
 * kind, wrapped or not. Other tests cover an app-observed attempt, sweeping an older build's
 * parked file twice, and recording an attempt lost with the service.
 */
#include "core/attempt.h"

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "contract/envelope.h"
#include "hub/errors.h"
#include "telemetry/test_fixture.h"

namespace orvane::core {
namespace {

using namespace std::chrono_literals;

class AttemptTest : public telemetry::TelemetryTest {
 protected:
  AttemptTest() = default;
  // The base fixture's SetUp runs first. A recorder is then built over a buffer in dir_, with a
  // fixed app version and OS.
  void SetUp() override {
    TelemetryTest::SetUp();
    telemetry::RecorderOptions options;
    options.AppVersion = "9.9";
    options.OS = "test-os";
    rec_ = std::make_unique<telemetry::Recorder>(telemetry::Buffer(dir_, log()), options);
  }
  // The buffered records, oldest first.
  std::vector<base::Json> recorded() {
    // Splits content() at each newline and parses each line as one JSON record.
    std::vector<base::Json> out;
    auto text = content();
    std::size_t at = 0;
    while (at < text.size()) {
      auto nl = text.find('\n', at);
      out.push_back(base::Json::parse(text.substr(at, nl - at)));
      at = nl + 1;
    }
    return out;
  }
  std::unique_ptr<telemetry::Recorder> rec_;
};

TEST_F(AttemptTest, AnOKCloseHasAnEmptyTraceAndNoErrorFields) {
  auto a = newAttempt("wifi", true);
  // The id must be exactly 32 characters, all lower-case hexadecimal digits.
  EXPECT_EQ(a.id.size(), 32u);
  EXPECT_EQ(a.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // 1700000000123 ms is expected back as established_at 1700000000.123.
  a.establishedAt = std::chrono::system_clock::time_point(1700000000123ms);
  // An OK close drops the given code and text. The second close, with another outcome, must add no
  // record.
  finish(*rec_, &a, "OK", "handshake", "CODE", "ignored");
  finish(*rec_, &a, "C_CANCELLED", "handshake", "", "second close");

  auto records = recorded();
  ASSERT_EQ(records.size(), 1u) << "a second close is ignored";
  const auto& r = records[0];
  EXPECT_EQ(r["outcome"], "OK");
  EXPECT_EQ(r["ladder_trace"], base::Json::array());
  EXPECT_TRUE(r["stage"].is_null());
  EXPECT_TRUE(r["error_code"].is_null());
  EXPECT_TRUE(r["error_text"].is_null());
  EXPECT_EQ(r["alive_60s"], true);
  EXPECT_DOUBLE_EQ(r["established_at"].get<double>(), 1700000000.123);
  EXPECT_EQ(r["path"], "wg");
  EXPECT_EQ(r["path_choice_reason"], "probe_pick");
  EXPECT_EQ(r["network_type"], "wifi");
  EXPECT_EQ(r["kill_switch"], true);
  EXPECT_EQ(r["stealth"], false);
  EXPECT_TRUE(r["endpoint"].is_null());
}

TEST_F(AttemptTest, AFailedCloseCarriesStageCodeAndText) {
  // The cases cover three situations. Never established gives alive_60s null; established gives
  // false; a non-empty code is written, while an empty one is null.
  struct Case {
    bool established;
    std::string code;
    base::Json alive;
    base::Json errorCode;
  } cases[] = {
      {false, "", nullptr, nullptr},
      {true, "", false, nullptr},
      {false, "NO_NODE", nullptr, "NO_NODE"},
  };
  for (const auto& c : cases) {
    auto a = newAttempt("wired", false);
    // The entries are node, port, path, transport and result; the JSON checked below shows this
    // order. The first entry has no transport.
    a.trace = {{"de-1", 51820, "wg", "", "timeout"}, {"de-1", 443, "tls", "tcp", "error"}};
    a.endpoint = telemetry::Endpoint{"de-1", 443, "tcp", "tls"};
    if (c.established) a.establishedAt = std::chrono::system_clock::now();
    finish(*rec_, &a, "N_ALL_UDP_EXHAUSTED", "handshake", c.code, "tls: pin");
  }
  auto records = recorded();
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r["stage"], "handshake");
    EXPECT_EQ(r["error_text"], "tls: pin");
    EXPECT_EQ(r["error_code"], cases[i].errorCode) << i;
    EXPECT_EQ(r["alive_60s"], cases[i].alive) << i;
    EXPECT_EQ(
        r["ladder_trace"][1],
        base::Json::parse(
            R"({"node_id":"de-1","port":443,"path":"tls","transport":"tcp","result":"error"})"));
    // An empty transport is left out of the trace entry, not written as an empty string.
    EXPECT_FALSE(r["ladder_trace"][0].contains("transport"));
    EXPECT_EQ(r["endpoint"]["node_id"], "de-1");
  }
}

TEST(TraceSummary, JoinsEntriesWithOneSpace) {
  EXPECT_EQ(traceSummary({}), "[]");
  EXPECT_EQ(traceSummary({{"n", 51820, "wg", "", "timeout"}}), "[wg:51820=timeout]");
  EXPECT_EQ(traceSummary({{"n", 51820, "wg", "", "timeout"}, {"n", 443, "tls", "tcp", "ok"}}),
            "[wg:51820=timeout tls:443=ok]");
}

TEST(Classify, EveryErrorKindToItsOutcome) {
  // Ordering over an empty catalog produces real NoNode and NoChain errors, so classify sees the
  // kinds a connect meets.
  auto noNode = catalog::Catalog{}.Order("de", {}, false, [](int) { return 0; });
  ASSERT_FALSE(noNode);
  auto noChain = catalog::Catalog{}.ChainOrder("de", "nl", {}, false, [](int) { return 0; });
  ASSERT_FALSE(noChain);
  // Builds an API error with code "E_<status>" and detail "detail <status>", so each expected text
  // can be predicted from the status.
  auto api = [](int status) {
    return hub::MakeAPIError(
        {status, "E_" + std::to_string(status), "detail " + std::to_string(status), {}});
  };

  struct Case {
    const char* name;
    base::Error err;
    const char* stage;  // where a connect meets it
    Classified want;
  } cases[] = {
      {"clock skew, truncated",
       hub::MakeClockSkewError(1900ms).wrap("hub: access"),
       "access",
       {"C_CLOCK_SKEW", "C_CLOCK_SKEW", "device clock is off by 1s"}},
      {"clock behind",
       hub::MakeClockSkewError(-3600s),
       "catalog",
       {"C_CLOCK_SKEW", "C_CLOCK_SKEW", "device clock is off by -3600s"}},
      {"unreachable",
       hub::MakeTransportError(base::Error("connect: refused")).wrap("hub"),
       "catalog",
       {"A_API_UNREACHABLE", "", "API unreachable by every base URL and address"}},
      {"401", api(401), "access", {"A_AUTH_FAILED", "E_401", "detail 401"}},
      {"402", api(402), "access", {"A_ACCESS_DENIED", "E_402", "detail 402"}},
      {"403 wrapped",
       api(403).wrap("hub: access"),
       "access",
       {"A_ACCESS_DENIED", "E_403", "detail 403"}},
      {"429", api(429), "access", {"A_HTTP_ERROR", "E_429", "HTTP 429 detail 429"}},
      {"500", api(500), "catalog", {"A_HTTP_ERROR", "E_500", "HTTP 500 detail 500"}},
      {"catalog expired",
       contract::NewCatalogError(contract::reject::kExpired,
                                 "the hub serves nothing newer than an expired catalog"),
       "catalog",
       {"A_CATALOG_INVALID", "CATALOG_expired",
        "the hub serves nothing newer than an expired catalog"}},
      {"catalog signature",
       contract::NewCatalogError(contract::reject::kSignature, "no root").wrap("catalog"),
       "catalog",
       {"A_CATALOG_INVALID", "CATALOG_signature", "no root"}},
      {"no tenant key",
       hub::NoTenantKeyError(),
       "access",
       {"C_CONFIG_INVALID", "NO_TENANT_KEY", "this build carries no tenant key"}},
      {"no node",
       noNode.error(),
       "node",
       {"C_CONFIG_INVALID", "NO_NODE", "the catalog has no node for this country"}},
      {"no chain",
       noChain.error(),
       "node",
       {"C_CONFIG_INVALID", "NO_CHAIN", "the catalog allows no chain between these countries"}},
      {"not registered",
       hub::NotRegisteredError(),
       "access",
       {"X_UNKNOWN", "", hub::NotRegisteredError().text()}},
      {"anything else", base::Error("disk on fire"), "catalog", {"X_UNKNOWN", "", "disk on fire"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.err), c.want) << c.name;
    // classifiedFailure must carry classify's triple unchanged, plus the stage it was given.
    auto f = classifiedFailure(c.err, c.stage);
    EXPECT_EQ(f.Outcome, c.want.Outcome) << c.name;
    EXPECT_EQ(f.Stage, c.stage) << c.name;
    EXPECT_EQ(f.Code, c.want.Code) << c.name;
    EXPECT_EQ(f.Text, c.want.Text) << c.name;
  }
}

TEST_F(AttemptTest, AppAttemptIsClosedAtOnce) {
  // With no code and no established time, error_code and alive_60s must both be null, and the
  // trace an empty array.
  recordAppAttempt(*rec_, "cellular", 42, "K_NO_DATA_AFTER_HANDSHAKE", "handshake", "",
                   "seen by the app", true);
  auto records = recorded();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["catalog_version"], 42);
  EXPECT_EQ(records[0]["outcome"], "K_NO_DATA_AFTER_HANDSHAKE");
  EXPECT_EQ(records[0]["network_type"], "cellular");
  EXPECT_EQ(records[0]["error_text"], "seen by the app");
  EXPECT_TRUE(records[0]["error_code"].is_null());
  EXPECT_TRUE(records[0]["alive_60s"].is_null());
  EXPECT_EQ(records[0]["ladder_trace"], base::Json::array());
  EXPECT_EQ(records[0]["attempt_id"].get<std::string>().size(), 32u);
}

TEST_F(AttemptTest, AnOpenAttemptOfAnOlderBuildIsClosedOnce) {
  std::filesystem::create_directories(dir_);
  auto file = dir_ / "open-attempt.json";
  // The parked record has path ikev2, its own line id and time, and catalog version 7. This checks
  // which of these the sweep replaces.
  ASSERT_TRUE(base::WriteFileAtomic(file, R"({"kind":"attempt","line_id":"l-old","ts":12.5,
      "attempt_id":"0123456789abcdef0123456789abcdef","path":"ikev2","path_choice_reason":"x",
      "outcome":"","catalog_version":7,"network_type":"wifi","kill_switch":true})"));
  sweepOpenAttempt(dir_, *rec_, log());
  EXPECT_FALSE(std::filesystem::exists(file));
  // The second sweep finds no file, so it adds no record.
  sweepOpenAttempt(dir_, *rec_, log());
  auto records = recorded();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r["attempt_id"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(r["path"], "wg");
  EXPECT_EQ(r["path_choice_reason"], "probe_pick");
  EXPECT_EQ(r["outcome"], "C_APP_KILLED");
  EXPECT_EQ(r["stage"], "handshake");
  EXPECT_EQ(r["error_text"], "the app was updated before the attempt was closed");
  // Line id and time must be the recorder's own, since the sweep clears the parked ones.
  EXPECT_NE(r["line_id"], "l-old");
  EXPECT_NE(r["ts"], 12.5);
  EXPECT_EQ(r["catalog_version"], 7);
  EXPECT_TRUE(logged(logx::kWarn, "W2V-174: an attempt parked by an older build"));

  // A file that is no record goes without a record.
  ASSERT_TRUE(base::WriteFileAtomic(file, "not json"));
  sweepOpenAttempt(dir_, *rec_, log());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(AttemptTest, AnAttemptLostWithTheServiceKeepsItsFields) {
  auto a = newAttempt("wifi", false);
  a.trace = {{"nl-2", 51820, "wg", "", "ok"}};
  a.establishedAt = std::chrono::system_clock::now();
  // The snapshot from line() keeps the attempt id and its one-entry trace through the lost-attempt
  // close.
  recordLostAttempt(*rec_, a.line());
  auto records = recorded();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["attempt_id"], a.id);
  EXPECT_EQ(records[0]["outcome"], "S_EXTENSION_KILLED");
  EXPECT_EQ(records[0]["stage"], "handshake");
  EXPECT_EQ(records[0]["error_text"], "holder killed without a stop record");
  EXPECT_EQ(records[0]["ladder_trace"].size(), 1u);
}

}  // namespace
}  // namespace orvane::core
