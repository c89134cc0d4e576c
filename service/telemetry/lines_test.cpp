/*
 * Checks the ids, timestamps and JSON shapes from lines.cpp: UUID form and uniqueness, millisecond
 * truncation, the exact compact text of each record kind, a write-and-read round trip for attempt
 * records, and the rejection of malformed attempt JSON. Records are compared as whole strings, so
 * any change in key order, spacing or null handling fails a case.
 */
#include "telemetry/lines.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace orvane::telemetry {
namespace {

TEST(LinesTest, UUIDsAreRandomVersion4InLowerCaseGroups) {
  // The fixed 4 checks the version digit, and [89ab] checks the variant digit that NewUUID sets.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = NewUUID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // All 64 ids must differ.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_TRUE(NewLineID().starts_with("l-"));
  EXPECT_TRUE(std::regex_match(randomHex(16), std::regex("[0-9a-f]{32}")));
}

TEST(LinesTest, TimeIsCutToWholeMilliseconds) {
  // 123,999,999 ns is just under 124 ms; truncation keeps .123, where rounding would give .124.
  SystemTime t{std::chrono::seconds(1750000000) + std::chrono::nanoseconds(123'999'999)};
  EXPECT_EQ(base::dumpCompact(UnixSeconds(t)), "1750000000.123");
}

struct Shape {
  const char* name;
  base::Json record;
  const char* text;
};

TEST(LinesTest, RecordsKeepTheirKeyOrderAndNullRules) {
  // Only the ids and the time are filled, so every optional stays empty.
  AttemptRecord bare{.LineID = "l-1", .AttemptID = "a1", .TS = 1.5};
  // Every field is filled. The first rung has no transport, which its JSON leaves out. ErrorText
  // holds "" and is written as "", not null. The endpoint keeps its transport key.
  AttemptRecord full{
      .LineID = "l-2",
      .AttemptID = "a2",
      .TS = 2.25,
      .Path = "tls",
      .PathChoiceReason = "tls_after_udp",
      .Endpoint = Endpoint{"de-1", 443, "tcp", "tls"},
      .Outcome = "OK",
      .LadderTrace = {{"de-1", 51820, "wg", "", "timeout"}, {"de-1", 443, "tls", "tcp", "ok"}},
      .CatalogVersion = 7,
      .RefreshedCatalogAndRetried = true,
      .HandshakeRetries = 1,
      .EstablishedAt = 3.5,
      .Alive60s = true,
      .NetworkType = "wired",
      .AppVersion = "1.2.3",
      .OS = "Linux 6.1",
      .Stage = "handshake",
      .ErrorCode = "X",
      .ErrorText = "",
      .KillSwitch = true};
  // Doubles print with a fraction, so TS 4 gives 4.0. Lifecycle writes uptime -1 and empty texts
  // as null and omits an empty session id, but it writes uptime 0. The memory sample carries the
  // largest 64-bit unsigned value exactly. Log params come out as a, then b, whatever order they
  // were given in.
  const Shape cases[] = {
      {"attempt with nothing filled", bare,
       R"({"kind":"attempt","line_id":"l-1","attempt_id":"a1","ts":1.5,"path":"",)"
       R"("path_choice_reason":"","endpoint":null,"outcome":"","ladder_trace":[],)"
       R"("catalog_version":0,"refreshed_catalog_and_retried":false,"handshake_retries":0,)"
       R"("established_at":null,"alive_60s":null,"network_type":"","app_version":"","os":"",)"
       R"("stage":null,"error_code":null,"error_text":null,"kill_switch":false,"stealth":false})"},
      {"attempt with everything filled", full,
       R"({"kind":"attempt","line_id":"l-2","attempt_id":"a2","ts":2.25,"path":"tls",)"
       R"("path_choice_reason":"tls_after_udp",)"
       R"("endpoint":{"node_id":"de-1","port":443,"transport":"tcp","path":"tls"},)"
       R"("outcome":"OK","ladder_trace":[{"node_id":"de-1","port":51820,"path":"wg",)"
       R"("result":"timeout"},{"node_id":"de-1","port":443,"path":"tls","transport":"tcp",)"
       R"("result":"ok"}],"catalog_version":7,"refreshed_catalog_and_retried":true,)"
       R"("handshake_retries":1,"established_at":3.5,"alive_60s":true,"network_type":"wired",)"
       R"("app_version":"1.2.3","os":"Linux 6.1","stage":"handshake","error_code":"X",)"
       R"("error_text":"","kill_switch":true,"stealth":false})"},
      {"lifecycle without uptime, session or texts",
       LifecycleRecord{.LineID = "l-3", .TS = 4, .Event = "tunnel-start", .AppVersion = "1"},
       R"({"kind":"lifecycle","line_id":"l-3","ts":4.0,"event":"tunnel-start",)"
       R"("started_by":null,"reason":null,"session_uptime_sec":null,"app_version":"1",)"
       R"("include_all_networks":false})"},
      {"lifecycle with everything",
       LifecycleRecord{.LineID = "l-4",
                       .TS = 5,
                       .Event = "tunnel-stop",
                       .StartedBy = "app",
                       .Reason = "user",
                       .SessionUptimeSec = 0,
                       .SessionID = "s1",
                       .AppVersion = "1",
                       .IncludeAllNetworks = true},
       R"({"kind":"lifecycle","line_id":"l-4","ts":5.0,"event":"tunnel-stop",)"
       R"("started_by":"app","reason":"user","session_uptime_sec":0,"session_id":"s1",)"
       R"("app_version":"1","include_all_networks":true})"},
      {"memory sample",
       MemRecord{.LineID = "l-5",
                 .TS = 6,
                 .FootprintBytes = 18446744073709551615u,
                 .AvailableBytes = 2,
                 .SessionUptimeSec = 60,
                 .RxBytes = 3,
                 .TxBytes = 4,
                 .SessionID = "s1",
                 .AppVersion = "1"},
       R"({"kind":"mem","line_id":"l-5","ts":6.0,"footprint_bytes":18446744073709551615,)"
       R"("available_bytes":2,"session_uptime_sec":60,"rx_bytes":3,"tx_bytes":4,)"
       R"("session_id":"s1","app_version":"1"})"},
      {"log without params", LogRecord{.LineID = "l-6", .TS = 7, .Name = "wg_ladder_start"},
       R"({"kind":"log","line_id":"l-6","ts":7.0,"name":"wg_ladder_start","params":{}})"},
      {"log with params",
       LogRecord{.LineID = "l-7", .TS = 7, .Name = "n", .Params = {{"b", "2"}, {"a", "1"}}},
       R"({"kind":"log","line_id":"l-7","ts":7.0,"name":"n","params":{"a":"1","b":"2"}})"},
  };
  for (const auto& c : cases) {
    // Whole strings are compared, so a changed key order fails even when every key and value
    // matches.
    EXPECT_EQ(base::dumpCompact(c.record), c.text) << c.name;
  }
}

TEST(LinesTest, AttemptRecordsReadBackAsWritten) {
  AttemptRecord written{.LineID = "l-1",
                        .AttemptID = "a1",
                        .TS = 1.5,
                        .Endpoint = Endpoint{"de-1", 51820, "", "wg"},
                        .LadderTrace = {{"de-1", 51820, "wg", "", "ok"}},
                        .EstablishedAt = 2.5,
                        .Alive60s = false,
                        .ErrorText = "x"};
  // The round trip covers a present and a null optional, Alive60s false, and an endpoint with an
  // empty transport.
  base::Json j = written;
  auto read = base::decode<AttemptRecord>(j);
  ASSERT_TRUE(read) << read.error().text();
  // Re-encoding what was read must give the same text as the original.
  EXPECT_EQ(base::dumpCompact(base::Json(*read)), base::dumpCompact(j));
}

TEST(LinesTest, MalformedAttemptRecordsAreErrors) {
  // In order, the cases are: a text instead of an object, a string where the trace array belongs,
  // a trace entry that is not an object, an endpoint given as an array, and a number field holding
  // text.
  const char* cases[] = {
      R"("attempt")",       R"({"ladder_trace":"none"})",   R"({"ladder_trace":[5]})",
      R"({"endpoint":[]})", R"({"established_at":"soon"})",
  };
  for (const char* text : cases) {
    // Each case must come back as a failed result.
    EXPECT_FALSE(base::decodeText<AttemptRecord>(text)) << text;
  }
}

}  // namespace
}  // namespace orvane::telemetry
