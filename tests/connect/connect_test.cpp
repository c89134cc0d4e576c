// The real service connecting through the lab: a tunnel that carries the
// client's traffic and names, the routing it installs and takes away, and
// every way a connect can fail, each with its outcome, stage and code.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <ranges>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json.h"
#include "base/run.h"
#include "lab_client.h"

namespace orvane::testing {
namespace {

using base::Json;
using namespace std::chrono_literals;

// gtest takes ownership of the environment and sets it up before the first test; theLab reaches it
// through LabEnvironment::Get.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("cn"));

lab::Lab& theLab() { return lab::LabEnvironment::Get(); }

constexpr const char* kWebPage = "orvane lab web host";

// The phases of every state event on one subscription, in order.
class PhaseRecorder {
 public:
  explicit PhaseRecorder(const std::filesystem::path& socket) : conn_(socket) {
    conn_.send("{\"cmd\":\"subscribe\"}\n");
    // The reader polls in 200 ms slices, so the stop request that jthread sends when the recorder
    // is destroyed is seen within that time; it also ends when the service hangs up.
    reader_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto line = conn_.readLine(200ms);
        if (!line) {
          if (conn_.hungUp()) return;
          continue;
        }
        // Lines that do not parse become an empty Json and are skipped, like events other than
        // state.
        auto event = base::parseJson(*line).value_or(Json());
        if (event.value("event", "") != "state") continue;
        std::lock_guard lock(mu_);
        phases_.push_back(event["data"]["phase"].get<std::string>());
      }
    });
  }
  // The phases seen, without repeats of the same phase in a row.
  std::vector<std::string> phases() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& p : phases_) {
      // Collapses runs: idle, catalog, catalog, access becomes idle, catalog, access, while a
      // phase that returns after a different one is kept.
      if (out.empty() || out.back() != p) out.push_back(p);
    }
    return out;
  }

 private:
  Connection conn_;
  std::mutex mu_;
  std::vector<std::string> phases_;
  // Declared last, so it is destroyed first and its thread stops before conn_ and mu_ go away.
  std::jthread reader_;
};

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting here as well means faults and blocks set before this test are gone before the
    // service starts.
    resetLab();
    sandbox_ = std::make_unique<ServiceSandbox>(LabClientOptions(theLab()));
    ASSERT_TRUE(sandbox_->start());
  }

  void TearDown() override {
    if (sandbox_) {
      // Disconnects before stopping so the service itself removes its tunnel and routing; the
      // service log is printed only for failed tests.
      call(R"({"cmd":"disconnect"})");
      if (HasFailure()) std::cerr << "service log:\n" << sandbox_->log();
      sandbox_->stop(SIGTERM);
    }
    resetLab();
  }

  static void resetLab() {
    auto& lab = theLab();
    EXPECT_TRUE(lab.ResetNetwork());
    // Clears the fault of each node, then the faults set through the admin API, such as delays and
    // grant shapes.
    for (const auto& node : lab.nodes()) {
      EXPECT_TRUE(lab::Lab::Labctl(lab.name(), {"node-fault", node.name, "none"}));
    }
    EXPECT_TRUE(lab.Admin("POST", "/reset-faults"));
  }

  static void fault(const std::string& node, const std::string& kind) {
    auto done = lab::Lab::Labctl(theLab().name(), {"node-fault", node, kind});
    ASSERT_TRUE(done) << done.error().text();
  }

  static void grantShape(const std::string& shape) {
    // Wraps the shape as the grant field of a fault: {"expires_in_sec":480} becomes
    // {"grant":{"expires_in_sec":480}}.
    ASSERT_TRUE(theLab().Admin("POST", "/faults", R"({"grant":)" + shape + "}"));
  }

  // One call, answered within `limit`.
  Json call(const std::string& line, std::chrono::milliseconds limit = 90s) {
    // Each call opens its own connection, so calls made from different threads, as in the cancel
    // test, never share a stream.
    Connection c(sandbox_->socket());
    c.send(line + "\n");
    // No answer within the limit, or an answer that does not parse, yields an empty Json, so the
    // checks on its fields fail.
    return base::parseJson(c.readLine(limit).value_or("")).value_or(Json());
  }

  // The connect's own answer: {"ok":true} or {"ok":false,"failure":{...}}.
  Json connect(const std::string& args) {
    return call(R"({"cmd":"connect","args":)" + args + "}")["result"];
  }

  Json state() { return call(R"({"cmd":"state"})")["result"]; }

  // A program in the client's network namespace.
  std::string inClient(const std::string& program, std::vector<std::string> args) {
    auto out = theLab().Exec(theLab().client().netns, program, std::move(args));
    // A failed program yields its error text prefixed with "error: ", so comparisons with expected
    // output fail and show why.
    return out ? *out : "error: " + out.error().text();
  }

  // A program as the host's own programs run next to the service: its
  // network and its files (its /etc/resolv.conf among them).
  std::string besideService(std::vector<std::string> args) {
    // nsenter -t pid -m -n enters the service's mount and network namespaces, so the program sees
    // the sandbox's files and routes.
    args.insert(args.begin(), {"-t", std::to_string(sandbox_->pid()), "-m", "-n", "--"});
    auto out = base::Run("nsenter", args);
    return out ? *out : "error: " + out.error().text();
  }

  std::string webPage(const std::string& url) {
    return besideService({"curl", "-sS", "--max-time", "5", url});
  }

  bool hasTunnelInterface() {
    return theLab().Exec(theLab().client().netns, "ip", {"link", "show", "orvane0"}).has_value();
  }

  // The routes of table 30471; none also when the kernel has not made the
  // table yet.
  std::string tunnelTable(const std::string& family) {
    auto routes = inClient("ip", {family, "route", "show", "table", "30471"});
    // A missing table counts as empty, so routing() before the first connect compares equal to
    // routing() after the disconnect.
    return routes.find("FIB table does not exist") != std::string::npos ? "" : routes;
  }

  // What a connect changes and a disconnect must give back.
  struct Routing {
    std::string rules4, rules6, links, table4, table6, resolver;
    // The defaulted comparison lets a test compare the whole routing state at once; PrintTo lays
    // it out section by section when they differ.
    bool operator==(const Routing&) const = default;
    friend void PrintTo(const Routing& r, std::ostream* os) {
      *os << "\n-- rules:\n"
          << r.rules4 << r.rules6 << "-- links:\n"
          << r.links << "-- table 30471:\n"
          << r.table4 << r.table6 << "-- resolver:\n"
          << r.resolver;
    }
  };
  Routing routing() {
    return {inClient("ip", {"-4", "rule"}),
            inClient("ip", {"-6", "rule"}),
            inClient("ip", {"-o", "link", "show"}),
            tunnelTable("-4"),
            tunnelTable("-6"),
            base::ReadFile(sandbox_->root() / "etc" / "resolv.conf").value_or("(unreadable)")};
  }

  std::unique_ptr<ServiceSandbox> sandbox_;
};

TEST_F(ConnectTest, ATunnelCarriesTheClientsTrafficAndNamesAndADisconnectUndoesIt) {
  // Taken before connecting, so the end of the test can check that the disconnect restores exactly
  // this state.
  auto before = routing();
  // Subscribing before the connect makes sure the first phase, idle, is recorded.
  PhaseRecorder phases(sandbox_->socket());

  auto answer = connect(R"({"country":"de"})");
  ASSERT_EQ(answer["ok"], true) << answer;
  auto s = state();
  EXPECT_EQ(s["phase"], "connected") << s;
  EXPECT_EQ(s["country"], "DE");
  EXPECT_EQ(s["path"], "wg");
  EXPECT_TRUE(s["node_id"] == "de-fra-1" || s["node_id"] == "de-ber-1") << s;
  EXPECT_GT(s.value("connected_at", 0), 0);
  EXPECT_EQ(s["tariff_class"], 2);

  // The web host answers through orvane0, by address and by a name the
  // grant's resolver inside the tunnel gives.
  EXPECT_NE(inClient("ip", {"route", "get", theLab().web().ipv4}).find("dev orvane0 table 30471"),
            std::string::npos);
  // The received byte count is read before the pages load; a different count afterwards shows the
  // page came in through orvane0.
  auto counters = inClient("cat", {"/sys/class/net/orvane0/statistics/rx_bytes"});
  EXPECT_EQ(webPage("http://" + theLab().web().ipv4 + "/"), std::string(kWebPage) + "\n");
  EXPECT_EQ(webPage("http://example.com/"), std::string(kWebPage) + "\n");
  EXPECT_NE(inClient("cat", {"/sys/class/net/orvane0/statistics/rx_bytes"}), counters)
      << "the page did not come through the tunnel";
  EXPECT_EQ(base::ReadFile(sandbox_->root() / "etc" / "resolv.conf").value_or(""),
            "# Orvane VPN: restored when the tunnel goes down\nnameserver " +
                theLab().tunnelAddress() + "\n");
  EXPECT_NE(besideService({"getent", "ahostsv4", "example.com"}).find(theLab().web().ipv4),
            std::string::npos);

  // Everything but the service's marked sockets goes to table 30471; the
  // main table still decides for anything more specific than a default.
  for (const auto& family : {"-4", "-6"}) {
    auto rules = inClient("ip", {family, "rule"});
    // suppress_prefixlength 0 ignores a main-table answer that is only a default route, so more
    // specific routes such as local networks still win.
    auto suppress = rules.find("from all lookup main suppress_prefixlength 0");
    // 0x6f72 is 28530, the mark on the service's own sockets; their packets skip table 30471 and
    // follow the main table.
    auto unmarked = rules.find("not from all fwmark 0x6f72 lookup 30471");
    ASSERT_NE(suppress, std::string::npos) << family << "\n" << rules;
    ASSERT_NE(unmarked, std::string::npos) << family << "\n" << rules;
    // ip rule lists rules in priority order, so the smaller offset in the text is the rule
    // consulted first.
    EXPECT_LT(suppress, unmarked) << "the main table must be asked first\n" << rules;
    EXPECT_EQ(tunnelTable(family), family == std::string("-4")
                                       ? "default dev orvane0 scope link \n"
                                       : "default dev orvane0 metric 1024 pref medium\n");
  }
  // src_valid_mark at 1 makes the kernel take the packet mark into account when it validates
  // source addresses.
  EXPECT_EQ(inClient("cat", {"/proc/sys/net/ipv4/conf/all/src_valid_mark"}), "1\n");
  auto node = theLab().node(s["node_id"].get<std::string>());
  // Routing the node's address with the mark shows where the tunnel's own packets go; they must
  // stay off orvane0, or the tunnel would route into itself.
  EXPECT_EQ(inClient("ip", {"route", "get", node.ipv4, "mark", "0x6f72"}).find("orvane0"),
            std::string::npos)
      << "marked traffic to the node must not enter the tunnel";
  // The tunnel's own socket carries the mark.
  auto sockets = inClient("ss", {"-u", "-a", "-n", "-e", "-p"});
  // Splits the ss output into lines and looks for one that belongs to the service's process and
  // also carries the mark.
  auto wgSocket = std::ranges::any_of(std::views::split(sockets, '\n'), [](auto range) {
    std::string_view line(range.begin(), range.end());
    return line.find("orvanesvc") != std::string_view::npos &&
           line.find("fwmark:0x6f72") != std::string_view::npos;
  });
  EXPECT_TRUE(wgSocket) << sockets;

  // The cached grant carries the bridge's bearer token: only root reads it,
  // and the log never shows it.
  auto grantFile = sandbox_->stateDir() / "grant.json";
  // Masking with perms::all drops everything but the permission bits, which must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(grantFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto grant = base::parseJson(base::ReadFile(grantFile).value_or("")).value_or(Json());
  // An empty token would be found at position 0 of any log, so the search below would be
  // meaningless without this check.
  auto token = grant["tls"].value("token", "");
  ASSERT_FALSE(token.empty()) << grant;
  EXPECT_EQ(sandbox_->log().find(token), std::string::npos) << "the bearer token was logged";

  EXPECT_EQ(call(R"({"cmd":"disconnect"})")["ok"], true);
  EXPECT_EQ(state()["phase"], "idle");
  EXPECT_EQ(routing(), before) << "the disconnect left something behind";
  // The full sequence that a successful connect followed by a disconnect passes through, with
  // repeats collapsed by the recorder.
  EXPECT_EQ(phases.phases(),
            (std::vector<std::string>{"idle", "catalog", "access", "knocking", "starting",
                                      "verifying", "connected", "idle"}));
}

TEST_F(ConnectTest, BlockedUDPConnectsThroughTheTLSBridge) {
  // With all UDP blocked the WireGuard path cannot work, so the connect must use the TLS bridge on
  // the node's tlsPort.
  ASSERT_TRUE(theLab().Block("udp", "all"));
  auto answer = connect(R"({"country":"nl"})");
  ASSERT_EQ(answer["ok"], true) << answer;
  auto s = state();
  EXPECT_EQ(s["path"], "tls") << s;
  EXPECT_EQ(s["port"], theLab().node("nl-ams-1").tlsPort);
  EXPECT_EQ(webPage("http://example.com/"), std::string(kWebPage) + "\n");
}

TEST_F(ConnectTest, ATwoHopChainEntersAtTheEntryNodeAndLeavesAtTheExit) {
  // Uses the lab's first entry and exit pair; the connect names the exit by country and the entry
  // by entry_country.
  const auto& pair = theLab().pairs().front();
  const auto& exitNode = theLab().node(pair.exit);
  const auto& entryNode = theLab().node(pair.entry);
  auto answer = connect(R"({"country":")" + exitNode.country + R"(","entry_country":")" +
                        entryNode.country + R"("})");
  ASSERT_EQ(answer["ok"], true) << answer;
  auto s = state();
  EXPECT_EQ(s["node_id"], exitNode.name) << s;
  EXPECT_EQ(s["via"], entryNode.name) << s;
  // The port in use is the entry port of the pair, since the device talks only to the entry node.
  EXPECT_EQ(s["port"], pair.entryPort) << s;
  EXPECT_EQ(webPage("http://example.com/"), std::string(kWebPage) + "\n");
  // The exit node knows the device only through the entry node.
  auto endpoints = theLab().NodeWg(exitNode.name, {"show", "wg0", "endpoints"});
  ASSERT_TRUE(endpoints);
  // The entry's IPv4 address followed by a colon is the start of an address:port endpoint.
  EXPECT_NE(endpoints->find(entryNode.ipv4 + ":"), std::string::npos) << *endpoints;
}

TEST_F(ConnectTest, AStaleInterfaceAndRulesOfACrashedRunAreReplaced) {
  // Leaves an orvane0 tun device and, below, two copies of the mark rule in place before the
  // connect; an empty output means each ip command succeeded.
  ASSERT_EQ(inClient("ip", {"tuntap", "add", "orvane0", "mode", "tun"}), "");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(inClient("ip", {"rule", "add", "not", "fwmark", "28530", "table", "30471"}), "");
  }
  auto answer = connect(R"({"country":"nl"})");
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(webPage("http://example.com/"), std::string(kWebPage) + "\n");
  auto rules = inClient("ip", {"rule"});
  // Splitting on "fwmark" gives one more piece than there are matches, so subtracting one counts
  // them; exactly one mark rule must remain.
  EXPECT_EQ(std::ranges::distance(std::views::split(rules, std::string_view("fwmark"))) - 1, 1)
      << rules;
  call(R"({"cmd":"disconnect"})");
  EXPECT_EQ(inClient("ip", {"rule"}).find("30471"), std::string::npos);
}

TEST_F(ConnectTest, ACancelDuringTheConnectEndsItAsCancelled) {
  // The delay on /v1/access keeps the connect in the access phase long enough to cancel it there.
  ASSERT_TRUE(theLab().Admin("POST", "/faults", R"({"delay":{"/v1/access":5}})"));
  // The connect runs on another thread because it blocks until it ends; state and disconnect
  // meanwhile use their own connections.
  auto connecting = std::async(std::launch::async, [&] { return connect(R"({"country":"de"})"); });
  // Polls every 50 ms, up to 100 times (about 5 seconds), for the access phase.
  for (int i = 0; i < 100 && state()["phase"] != "access"; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(state()["phase"], "access");
  EXPECT_EQ(call(R"({"cmd":"disconnect"})")["ok"], true);
  auto answer = connecting.get();
  EXPECT_EQ(answer["ok"], false) << answer;
  // Searches the whole dumped answer, so C_CANCELLED matches wherever it appears in the failure.
  EXPECT_NE(answer.dump().find("C_CANCELLED"), std::string::npos) << answer;
  EXPECT_FALSE(hasTunnelInterface());
}

// A connect the API cannot serve goes on with the grant it cached, as long
// as that has more than ten minutes left.
TEST_F(ConnectTest, TheCachedGrantBridgesAnUnreachableAPIOnlyWhileItIsFresh) {
  struct Case {
    const char* name;
    int expiresIn;
    bool connects;
  };
  // 3600 seconds is above the ten-minute mark of 600 and 480 is below it, so only the first case
  // connects from the cache.
  for (const auto& c : {Case{"an hour left", 3600, true}, Case{"eight minutes left", 480, false}}) {
    SCOPED_TRACE(c.name);
    grantShape(R"({"expires_in_sec":)" + std::to_string(c.expiresIn) + "}");
    // This first connect reaches the API and caches a grant with the shaped lifetime; blocking the
    // API afterwards forces the cached path.
    ASSERT_EQ(connect(R"({"country":"nl"})")["ok"], true);
    call(R"({"cmd":"disconnect"})");
    ASSERT_TRUE(theLab().Block("tcp", "api"));

    auto answer = connect(R"({"country":"nl"})");
    auto s = state();
    if (c.connects) {
      EXPECT_EQ(answer["ok"], true) << answer;
      EXPECT_EQ(webPage("http://example.com/"), std::string(kWebPage) + "\n");
      EXPECT_NE(sandbox_->log().find("using the cached grant"), std::string::npos);
    } else {
      EXPECT_EQ(s["phase"], "failed") << s;
      EXPECT_EQ(s["failure"]["outcome"], "A_API_UNREACHABLE") << s;
      EXPECT_EQ(s["failure"]["stage"], "access") << s;
    }
    call(R"({"cmd":"disconnect"})");
    // Unblocking at the end of each case lets the next case's first connect reach the API again.
    ASSERT_TRUE(theLab().Unblock("tcp", "api"));
  }
}

// Each way a node can let a connect down ends it with its own outcome.
TEST_F(ConnectTest, EachFailureEndsWithItsOutcomeStageAndCode) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* country;
    const char* outcome;
    const char* stage;
    const char* code;
  };
  const std::string node = "nl-ams-1";
  // Without the bridge, so each case is about the node's UDP path alone.
  auto udpOnly = [&] { ASSERT_TRUE(theLab().Block("tcp", node)); };
  // Each case names the outcome and stage it must end with and the code it must carry; an empty
  // code expects no code field or an empty one.
  const Case cases[] = {
      {"a country without nodes", [] {}, "xx", "C_CONFIG_INVALID", "node", "NO_NODE"},
      {"every node silent", [&] { ASSERT_TRUE(theLab().KillNode(node)); }, "nl",
       "N_ALL_UDP_EXHAUSTED", "handshake", ""},
      {"knocks answered, no handshake",
       [&] {
         udpOnly();
         fault(node, "no-handshake");
       },
       "nl", "N_HANDSHAKE_TIMEOUT", "handshake", ""},
      {"a handshake, no data",
       [&] {
         udpOnly();
         fault(node, "no-data");
       },
       "nl", "K_NO_DATA_AFTER_HANDSHAKE", "handshake", ""},
      {"no answer from the resolver inside the tunnel",
       [&] {
         udpOnly();
         fault(node, "no-dns");
       },
       "nl", "K_DNS_INSIDE_TUNNEL_FAILED", "dns", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting per case keeps one case's killed node or faults from spilling into the next.
    resetLab();
    // A two-second ready deadline keeps each failing case short.
    grantShape(R"({"ready_deadline_sec":2})");
    c.arrange();
    auto answer = connect(std::string(R"({"country":")") + c.country + "\"}");
    EXPECT_EQ(answer["ok"], false) << answer;
    auto s = state();
    ASSERT_EQ(s["phase"], "failed") << s;
    EXPECT_EQ(s["failure"]["outcome"], c.outcome) << s;
    EXPECT_EQ(s["failure"]["stage"], c.stage) << s;
    EXPECT_EQ(s["failure"].value("code", ""), c.code) << s;
    // The failure must belong to the same attempt that the state reports.
    EXPECT_EQ(s["failure"]["attempt_id"], s["attempt_id"]) << s;
    EXPECT_FALSE(hasTunnelInterface()) << "a failed connect left its interface";
    EXPECT_EQ(inClient("ip", {"rule"}).find("30471"), std::string::npos);
  }
}

// A catalog whose only candidate has a broken key ends the climb at once
// instead of cycling over that node until the ready deadline.
TEST_F(ConnectTest, NodesWithUnusableKeysEndTheClimbAtOnce) {
  // Gives nl-ams-1 a public key the service cannot use; the log is then searched for how often
  // that node was skipped.
  ASSERT_TRUE(theLab().Admin("POST", "/faults", R"({"node_keys":{"nl-ams-1":"bm90IGEga2V5"}})"));
  auto answer = connect(R"({"country":"nl"})");
  EXPECT_EQ(answer["ok"], false) << answer;
  EXPECT_EQ(answer["failure"]["outcome"], "N_ALL_UDP_EXHAUSTED") << answer;
  EXPECT_EQ(answer["failure"]["text"], "catalog node keys unusable") << answer;
  auto log = sandbox_->log();
  std::size_t skipped = 0;
  // Each search restarts one past the last match, so every occurrence is counted; exactly one
  // means the node was tried only once.
  for (auto at = log.find("unusable public_key"); at != std::string::npos;
       at = log.find("unusable public_key", at + 1)) {
    ++skipped;
  }
  EXPECT_EQ(skipped, 1u) << "the climb went round the broken node again";
}

// A service killed during a session leaves its marker; the next connect
// reports that session as lost, with its open attempt, and the marker goes.
TEST_F(ConnectTest, ASessionOfAKilledServiceIsReportedLostAtTheNextConnect) {
  ASSERT_EQ(connect(R"({"country":"nl"})")["ok"], true);
  // The marker written by the running service gives the session_id that must later be reported as
  // lost.
  auto marker = base::parseJson(base::ReadFile(sandbox_->stateDir() / "session.json").value_or(""))
                    .value_or(Json());
  auto sessionID = marker.value("session_id", "");
  ASSERT_FALSE(sessionID.empty()) << marker;
  // SIGKILL gives the service no chance to clean up, so the marker stays as the killed run left
  // it.
  sandbox_->stop(SIGKILL);
  ASSERT_TRUE(sandbox_->start());

  ASSERT_EQ(connect(R"({"country":"nl"})")["ok"], true);
  // Passes when the marker is gone or no longer names the killed session.
  EXPECT_FALSE(std::filesystem::exists(sandbox_->stateDir() / "session.json") &&
               base::ReadFile(sandbox_->stateDir() / "session.json").value_or("").find(sessionID) !=
                   std::string::npos)
      << "the lost session's marker is still there";
  // Some telemetry lines are stored as JSON text and others as objects; strings are parsed so both
  // are checked alike.
  call(R"({"cmd":"disconnect"})");  // its teardown uploads what was recorded

  int lost = 0, killed = 0;
  auto state = theLab().Admin("GET", "/state");
  ASSERT_TRUE(state);
  for (const auto& batch : (*state)["telemetry"]) {
    for (const auto& text : batch["lines"]) {
      auto line =
          text.is_string() ? base::parseJson(text.get<std::string>()).value_or(Json()) : text;
      if (line.value("event", "") == "session-lost" && line.value("session_id", "") == sessionID) {
        ++lost;
        EXPECT_EQ(line.value("started_by", ""), "extension") << line;
      }
      if (line.value("outcome", "") == "S_EXTENSION_KILLED") {
        ++killed;
        EXPECT_EQ(line.value("error_text", ""), "holder killed without a stop record") << line;
      }
    }
  }
  // Exactly one of each: a loss reported twice fails just as a loss never reported does.
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(killed, 1);
}

}  // namespace
}  // namespace orvane::testing
