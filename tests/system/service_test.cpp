// The real service, driven through its control socket the way the app and
// local tools drive it.
#include <signal.h>

#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/run.h"
#include "service_sandbox.h"

namespace orvane::testing {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Records a failed expectation when the line is not JSON and then hands back a default Json, so
// the test goes on with its other checks instead of stopping here.
Json parsed(const std::string& line) {
  auto j = base::parseJson(line);
  EXPECT_TRUE(j) << "not JSON: " << line;
  return j ? *j : Json();
}

class ServiceTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every TEST_F gets its own freshly started
  // service; the ASSERT ends the test when start() fails, before any call reaches a service that
  // is not there.
  void SetUp() override { ASSERT_TRUE(sandbox_.start()); }
  ServiceSandbox sandbox_;
};

TEST_F(ServiceTest, AnswersTheReadingCommands) {
  auto version = parsed(sandbox_.call(R"({"cmd":"version"})"));
  EXPECT_EQ(version["ok"], true);
  EXPECT_EQ(version["result"]["engine"], "1");
  EXPECT_EQ(version["result"]["kit"], true);
  EXPECT_EQ(version["result"]["network"], "orvane");
  EXPECT_FALSE(version["result"]["app_version"].get<std::string>().empty());
  EXPECT_TRUE(version["result"].contains("build"));
  EXPECT_FALSE(version["result"]["wireguard"].get<std::string>().empty());

  // A missing "args" and an explicit null must give the same reply, so null counts as no
  // arguments.
  for (const char* call : {R"({"cmd":"state"})", R"({"cmd":"state","args":null})"}) {
    EXPECT_EQ(sandbox_.call(call), R"({"ok":true,"result":{"phase":"idle","updated_at":0}})")
        << call;
  }
  // With no catalog in the state directory and refresh 0, the service reports the lack inside a
  // successful result rather than failing the call.
  EXPECT_EQ(sandbox_.call(R"({"cmd":"catalog","args":{"refresh":0}})"),
            R"({"ok":true,"result":{"error":"no catalog"}})");
  EXPECT_EQ(sandbox_.call(R"({"cmd":"killSwitchStatus"})"),
            R"({"ok":true,"result":{"blocking":false,"holding":false,"tunnel":false}})");
  EXPECT_EQ(sandbox_.call(R"({"cmd":"holderState"})"), R"({"ok":true})");
  EXPECT_EQ(sandbox_.call(R"({"cmd":"lastRequest"})"), R"({"ok":true})");
}

TEST_F(ServiceTest, RefusesBadCallsClearly) {
  struct Case {
    const char* call;
    const char* reply;
  };
  // Each case pairs a raw call with its exact reply; refusals of the framing or the arguments come
  // back as ok:false, while a bad connect request is accepted as a call and reports its failure
  // inside the result.
  const Case cases[] = {
      {"hello", R"({"ok":false,"error":"the call is not JSON"})"},
      {"[1,2]", R"({"ok":false,"error":"the call is not JSON"})"},
      {R"({"cmd":"Subscribe"})", R"({"ok":false,"error":"unknown call: Subscribe"})"},
      {R"({"cmd":"logTail","args":{"max":"all"}})",
       R"({"ok":false,"error":"max: type must be an integer in range, but is string"})"},
      {R"({"cmd":"logTail","args":{"max":1e300}})",
       R"({"ok":false,"error":"max: type must be an integer in range, but is number"})"},
      {R"({"cmd":"disconnect","args":"now"})",
       R"({"ok":false,"error":"args: type must be object, but is string"})"},
      {R"({"cmd":"killSwitch","args":{"on":1}})",
       R"({"ok":false,"error":"type must be boolean, but is number"})"},
      {R"({"cmd":"connect","args":{"country":5}})",
       R"({"ok":true,"result":{"ok":false,"failure":{"outcome":"C_CONFIG_INVALID","stage":"start","text":"request is not JSON"}}})"},
      {R"({"cmd":"killSwitch","args":{"on":true}})",
       R"({"ok":true,"result":{"blocking":false,"holding":false,"tunnel":false}})"},
  };
  // Streaming the call into the failure message shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(sandbox_.call(c.call), c.reply) << c.call;

  // Without an API a refresh answers its error inside the result.
  auto refresh = parsed(sandbox_.call(R"({"cmd":"catalog","args":{"refresh":1}})"));
  EXPECT_EQ(refresh["ok"], true);
  EXPECT_TRUE(refresh["result"]["error"].get<std::string>().starts_with("hub: unreachable"));

  // The refused "Subscribe" must also leave a warning in the log, so a refusal is visible on the
  // service's side too.
  EXPECT_NE(sandbox_.log().find("W2V-188: unknown call \"Subscribe\""), std::string::npos);
}

TEST_F(ServiceTest, FramingLimits) {
  Connection halfClosed(sandbox_.socket());
  halfClosed.send(R"({"cmd":"state"})");
  halfClosed.shutdownWrite();
  // The call has no newline, so after the write side is shut the service only sees end of input
  // and closes without answering.
  EXPECT_TRUE(halfClosed.closedWithin(20s));
  // A limit of 0 ms only looks at what has already arrived, which the closing check above has
  // waited for.
  EXPECT_FALSE(halfClosed.readLine(0ms)) << "a call without its newline gets no answer";

  Connection huge(sandbox_.socket());
  // 70000 bytes with no newline pass the 65536-byte limit before any line ends, so the service
  // refuses on length alone.
  huge.send(R"({"cmd":"state","args":")" + std::string(70000, 'x'));
  EXPECT_EQ(huge.readLine(), R"({"ok":false,"error":"the call is longer than 65536 bytes"})");
  EXPECT_TRUE(huge.closedWithin(20s));
}

TEST_F(ServiceTest, ServesCallsWhileAnotherBlocks) {
  // Opens a connection and sends nothing, leaving a handler waiting on it.
  Connection silent(sandbox_.socket());  // holds its handler for up to 10 s
  ASSERT_TRUE(silent.connected());
  // This call must be answered while the silent connection still holds its handler.
  EXPECT_EQ(parsed(sandbox_.call(R"({"cmd":"state"})"))["ok"], true);
  // Nothing may have been written to the silent connection, which it never asked for.
  EXPECT_TRUE(silent.quiet()) << "the silent call was not served out of turn";
}

TEST_F(ServiceTest, LogTailBounds) {
  auto whole = parsed(sandbox_.call(R"({"cmd":"logTail","args":{"max":0}})"));
  auto text = whole["result"].get<std::string>();
  // With max 0 the whole log comes back, capped at 1048576 bytes (1 MiB).
  EXPECT_LE(text.size(), 1048576u);
  EXPECT_NE(text.find("W2V-188: service starting — linux version="), std::string::npos);
  EXPECT_NE(text.find("engine: ready platform=linux"), std::string::npos);

  auto ten = parsed(sandbox_.call(R"({"cmd":"logTail","args":{"max":10}})"));
  // A positive max returns exactly that many bytes from the end of the log.
  EXPECT_EQ(ten["result"].get<std::string>().size(), 10u);
  // 2097152 (2 MiB) is accepted rather than refused as out of range.
  auto most = parsed(sandbox_.call(R"({"cmd":"logTail","args":{"max":2097152}})"));
  EXPECT_EQ(most["ok"], true);
}

TEST_F(ServiceTest, OnlyPeopleAndRootMayChangeThings) {
  // The "\n" is a JSON escape inside the raw string, so the call stays one line and the newline is
  // only in the decoded reason.
  const std::string disconnect = R"({"cmd":"disconnect","args":{"reason":"x\ny"}})";
  EXPECT_EQ(sandbox_.callAs(65534, 65534, {}, disconnect),
            R"({"ok":false,"error":"not permitted"})");
  EXPECT_EQ(sandbox_.callAs(110, 110, {}, R"({"cmd":"logTail"})"),
            R"({"ok":false,"error":"not permitted"})");
  EXPECT_EQ(sandbox_.callAs(110, 110, {}, R"({"cmd":"catalog","args":{"refresh":2}})"),
            R"({"ok":false,"error":"not permitted"})");
  // The same uid that may not disconnect may still read the state.
  EXPECT_EQ(sandbox_.callAs(65534, 65534, {}, R"({"cmd":"state"})"),
            R"({"ok":true,"result":{"phase":"idle","updated_at":0}})");
  EXPECT_EQ(sandbox_.callAs(1000, 1000, {}, disconnect), R"({"ok":true})");
}

TEST_F(ServiceTest, NoUserWithoutTheRightToChangeThingsCanTakeEveryConnection) {
  const std::string idle = R"({"event":"state","data":{"phase":"idle","updated_at":0}})";
  const std::string turnedAway = R"({"ok":false,"error":"too many connections"})";
  const std::string subscribe = R"({"cmd":"subscribe"})";

  // One user holds no more than its share (16), however many it opens.
  HeldConnections nobody(sandbox_.socket(), 65534, 65534, 80, subscribe);
  ASSERT_EQ(nobody.firstLines().size(), 80u);
  // Of 80 connections from one uid, 16 get the subscription's first event and the other 80 − 16 =
  // 64 are turned away.
  EXPECT_EQ(nobody.answered(idle), 16);
  EXPECT_EQ(nobody.answered(turnedAway), 64);

  // Users who may not change things share 48 connections; the last 16 are
  // kept for those who may.
  HeldConnections daemon1(sandbox_.socket(), 101, 101, 16, subscribe);
  HeldConnections daemon2(sandbox_.socket(), 102, 102, 16, subscribe);
  // Two more uids take 16 each; with the first uid's 16 that makes 48 shared connections in use.
  EXPECT_EQ(daemon1.answered(idle) + daemon2.answered(idle), 32);
  HeldConnections daemon3(sandbox_.socket(), 103, 103, 1, subscribe);
  // With all 48 shared connections held, a fourth uid's single connection is turned away.
  EXPECT_EQ(daemon3.firstLines(), std::vector<std::string>{turnedAway});
  // A one-off call from yet another uid is refused with the same line.
  EXPECT_EQ(sandbox_.callAs(104, 104, {}, R"({"cmd":"state"})"), turnedAway);

  // Root and the person's app still get through, to read and to change.
  EXPECT_EQ(sandbox_.call(R"({"cmd":"state"})"),
            R"({"ok":true,"result":{"phase":"idle","updated_at":0}})");
  // Root's own subscription still gets its first event while the shared connections are all held.
  Connection rootSubscription(sandbox_.socket());
  rootSubscription.send(subscribe + "\n");
  EXPECT_EQ(rootSubscription.readLine(), idle);
  // uid 1000 gets 4 connections through as well and may still change things.
  HeldConnections app(sandbox_.socket(), 1000, 1000, 4, subscribe);
  EXPECT_EQ(app.answered(idle), 4);
  EXPECT_EQ(sandbox_.callAs(1000, 1000, {}, R"({"cmd":"disconnect"})"), R"({"ok":true})");
  // The log names the uid whose connection was turned away.
  EXPECT_NE(sandbox_.log().find("W2V-188: a connection of uid 65534 turned away: "),
            std::string::npos);
}

TEST_F(ServiceTest, AFloodOfUnknownCallsLeavesTheEarlierLogInPlace) {
  // Each call as long as a call may be: uncut, 200 of them fill both files.
  const std::string huge = R"({"cmd":")" + std::string(60000, 'x') + R"("})";
  for (int i = 0; i < 200; ++i) {
    // A uid that may not change things makes the calls, so the flood does not need the rights of
    // root.
    auto reply = sandbox_.callAs(65534, 65534, {}, huge);
    // ASSERT stops at the first unexpected reply; the index and the first 200 characters show
    // which one it was.
    ASSERT_TRUE(reply.starts_with(R"({"ok":false,"error":"unknown call: xxx)"))
        << i << ": " << reply.substr(0, 200);
  }
  auto log = sandbox_.log();
  EXPECT_NE(log.find("W2V-188: service starting — linux version="), std::string::npos)
      << "the flood pushed the start of the log out";
  // The log stays under 64 KiB in spite of about 12 MB of calls.
  EXPECT_LT(log.size(), 64u * 1024);
  // A logged refusal cuts the unknown name to 160 characters followed by an ellipsis.
  auto unknown = std::regex(R"(warn W2V-188: unknown call "x{160}…"\n)");
  auto lines =
      std::distance(std::sregex_iterator(log.begin(), log.end(), unknown), std::sregex_iterator());
  // At least one refusal is logged and no more than ten, whatever the 200 calls would add.
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 10) << "repeated refusals are rationed";
}

TEST(ServiceGroup, AGroupTooLargeForTheFirstLookupStillDecides) {
  // Thousands of members: the entry is larger than the first lookup buffer.
  std::string members;
  // "{:05}" pads each number to five digits, so each name is 11 characters: 3000 × 11 + 2999
  // commas = 35999 bytes for the member list alone.
  for (int i = 0; i < 3000; ++i) members += (i ? "," : "") + fmt::format("member{:05}", i);
  ServiceSandbox::Options options;
  // Group 977 lists only the generated names, so uid 1000 belongs to it only when handed 977 as a
  // supplementary group.
  options.extraGroups = {"orvane:x:977:" + members};
  ServiceSandbox sandbox(options);
  ASSERT_TRUE(sandbox.start());
  const std::string disconnect = R"({"cmd":"disconnect"})";
  EXPECT_EQ(sandbox.callAs(1000, 1000, {}, disconnect), R"({"ok":false,"error":"not permitted"})");
  EXPECT_EQ(sandbox.callAs(1000, 1000, {977}, disconnect), R"({"ok":true})");
  // Root may change things whatever the group holds.
  EXPECT_EQ(sandbox.call(disconnect), R"({"ok":true})");
}

TEST(ServiceGroup, WithAnOperatorGroupOnlyItsMembersMayChangeThings) {
  ServiceSandbox::Options options;
  options.extraGroups = {"orvane:x:977:"};
  ServiceSandbox sandbox(options);
  ASSERT_TRUE(sandbox.start());
  const std::string disconnect = R"({"cmd":"disconnect"})";
  EXPECT_EQ(sandbox.callAs(1000, 1000, {}, disconnect), R"({"ok":false,"error":"not permitted"})");
  EXPECT_EQ(sandbox.callAs(1000, 1000, {977}, disconnect), R"({"ok":true})");
  // Membership through the primary gid counts too: uid 120 is not in the member list but has gid
  // 977.
  EXPECT_EQ(sandbox.callAs(120, 977, {}, disconnect), R"({"ok":true})");
  EXPECT_EQ(sandbox.call(disconnect), R"({"ok":true})");
  // Reading calls stay open to non-members; the first 11 characters are exactly {"ok":true,.
  EXPECT_EQ(sandbox.callAs(1000, 1000, {}, R"({"cmd":"version"})").substr(0, 11), R"({"ok":true,)");
}

TEST(ServiceLife, ReplacesAStaleSocketFile) {
  ServiceSandbox::Options options;
  options.staleSocketFile = true;
  ServiceSandbox sandbox(options);
  ASSERT_TRUE(sandbox.start());
  EXPECT_EQ(parsed(sandbox.call(R"({"cmd":"state"})"))["ok"], true);
}

TEST(ServiceLife, StopsCleanlyOnEitherSignal) {
  // Each signal gets a fresh sandbox, so the second run does not depend on the first having
  // stopped.
  for (int sig : {SIGTERM, SIGINT}) {
    ServiceSandbox sandbox;
    ASSERT_TRUE(sandbox.start());
    Connection sub(sandbox.socket());
    sub.send("{\"cmd\":\"subscribe\"}\n");
    // The first line shows the subscription is in place before the signal arrives.
    ASSERT_TRUE(sub.readLine());
    // Either signal must give exit status 0.
    EXPECT_EQ(sandbox.stop(sig), 0) << sig;
    EXPECT_TRUE(sub.closedWithin(1s)) << "subscribers are closed on stop";
    // The log names the signal that stopped the service.
    auto name = sig == SIGTERM ? "signal-terminated" : "signal-interrupt";
    EXPECT_NE(sandbox.log().find(std::string("W2V-188: service stopping (") + name + ")"),
              std::string::npos);
  }
}

TEST(ServiceLife, ABuildWithoutAKitRefusesToStart) {
  ServiceSandbox::Options options;
  options.program = ORVANESVC_NOKIT_PATH;
  ServiceSandbox sandbox(options);
  auto started = sandbox.start();
  // Starting must fail, and exitedAtStart() must hold the service's own exit status of 1.
  ASSERT_FALSE(started);
  EXPECT_EQ(sandbox.exitedAtStart(), 1);
  EXPECT_NE(
      started.error().text().find("orvanesvc: core: StateDir, NetworkID and APIBase are required"),
      std::string::npos);
  auto log = sandbox.log();
  // The start line is still logged, with kit=false, before the service reports why it cannot run.
  EXPECT_NE(log.find("info W2V-188: service starting — linux version="), std::string::npos);
  EXPECT_NE(log.find("kit=false"), std::string::npos);
  EXPECT_NE(log.find("error W2V-188: this build carries no connection kit — every call will fail"),
            std::string::npos);
  EXPECT_NE(log.find("error W2V-188: the engine did not start: core: StateDir"), std::string::npos);
}

// A catalog sealed by the lab tool from tests/system/lab-catalog.json.
std::string sealedCatalog(std::int64_t expiresAt) {
  // Runs the seal tool on the lab catalog; a failure is recorded and an empty string comes back,
  // which leaves the sandbox with no catalog.
  auto envelope = base::Run(
      LAB_SEAL_PATH, {"--payload", LAB_CATALOG_PATH, "--expires-at", std::to_string(expiresAt)});
  EXPECT_TRUE(envelope) << envelope.error().text();
  return envelope.value_or("");
}

std::int64_t unixNow() {
  // Whole seconds since the Unix epoch, the unit the seal tool's --expires-at takes.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ServiceCatalog, AnswersFromTheCachedCatalog) {
  ServiceSandbox::Options options;
  // Expires 86400 s (one day) after now, so the cached catalog is still valid at start.
  options.sealedCatalog = sealedCatalog(unixNow() + 86400);
  ServiceSandbox sandbox(options);
  ASSERT_TRUE(sandbox.start());
  // The nodes counted per country add up to 1 + 2 + 1 = 4, the count the log reports for the
  // cached catalog.
  EXPECT_EQ(
      sandbox.call(R"({"cmd":"catalog"})"),
      R"({"ok":true,"result":{"version":3,"countries":[)"
      R"({"iso":"CH","has_free":false,"has_paid":true,"cities":["Zurich"],"nodes":1},)"
      R"({"iso":"DE","has_free":true,"has_paid":true,"cities":["Berlin","Frankfurt"],"nodes":2},)"
      R"({"iso":"NL","has_free":true,"has_paid":false,"cities":null,"nodes":1}],)"
      R"("chains":[{"entry":"CH","exit":"DE"}]}})");
  EXPECT_NE(sandbox.log().find("engine: cached catalog v3 (4 nodes, expired=false)"),
            std::string::npos);
}

TEST(ServiceCatalog, AnExpiredCatalogIsNoCatalogForConnecting) {
  ServiceSandbox::Options options;
  // Expired 60 s ago: the service still loads the catalog and logs it with expired=true, but
  // answers as if there were none.
  options.sealedCatalog = sealedCatalog(unixNow() - 60);
  ServiceSandbox sandbox(options);
  ASSERT_TRUE(sandbox.start());
  EXPECT_EQ(sandbox.call(R"({"cmd":"catalog"})"), R"({"ok":true,"result":{"error":"no catalog"}})");
  EXPECT_NE(sandbox.log().find("engine: cached catalog v3 (4 nodes, expired=true)"),
            std::string::npos);
}

TEST(ServiceCommandLine, VersionUsageAndRoot) {
  // A word after "version" is ignored rather than treated as a usage error.
  auto version = base::Run(ORVANESVC_PATH, {"version", "extra"});
  ASSERT_TRUE(version);
  EXPECT_TRUE(std::regex_match(*version, std::regex(R"(orvanesvc \S+ \(\S+\)\n)"))) << *version;

  // "--version", "run" and an empty first argument ahead of "version" all count as wrong usage.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, {"run"}, {"", "version"}}) {
    auto usage = base::Run(ORVANESVC_PATH, args);
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error().as<base::ExitFailure>()->status, 2);
    EXPECT_EQ(
        usage.error().as<base::ExitFailure>()->output,
        "usage: orvanesvc [version] — without arguments it runs as the tunnel daemon (root)\n");
  }

  // setpriv drops to uid and gid 65534 with no supplementary groups, so the service sees a caller
  // that is not root.
  auto notRoot =
      base::Run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", ORVANESVC_PATH});
  ASSERT_FALSE(notRoot);
  EXPECT_EQ(notRoot.error().as<base::ExitFailure>()->status, 2);
  EXPECT_EQ(notRoot.error().as<base::ExitFailure>()->output,
            "orvanesvc must run as root: it creates the tunnel interface, routes and the "
            "kill-switch table\n");
}

}  // namespace
}  // namespace orvane::testing
