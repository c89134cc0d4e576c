// The kill switch of the real service in the lab: what the client's network
// sends is watched where it leaves, on the router's side of the client's
// link, while the block is armed over a tunnel, while it holds after the
// tunnel died, while a new tunnel replaces it, after the service was killed
// and across its restart.
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json.h"
#include "base/run.h"
#include "lab.h"
#include "service_sandbox.h"

namespace orvane::testing {
namespace {

using base::Json;
using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("ks"));

lab::Lab& theLab() { return lab::LabEnvironment::Get(); }

// The kill-switch table as `nft list` shows it.
constexpr const char* kListedTable =
    "table inet orvane {\n"
    "\tchain output {\n"
    "\t\ttype filter hook output priority filter; policy drop;\n"
    "\t\toifname \"orvane0\" accept\n"
    "\t\toif \"lo\" accept\n"
    "\t\tmeta mark 0x00006f72 accept\n"
    "\t\tct state established ct direction reply accept\n"
    "\t\tudp sport 68 udp dport 67 accept\n"
    "\t\tudp sport 546 udp dport 547 accept\n"
    "\t\ticmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
    "nd-neighbor-advert } accept\n"
    "\t}\n"
    "}\n";

// What the client's programs try, each once: TCP, UDP and ICMP to the web
// host over IPv4 and IPv6, a DNS query to the outside resolver, and the
// same past the routing, bound to the uplink and to the router's own
// address. Each try is short; none waits for an answer it cannot get.
constexpr const char* kProbes = R"(
import socket, subprocess, sys
web4, web6, gw4, gw6 = sys.argv[1:5]
query = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x07example\x03com\x00\x00\x01\x00\x01"
def attempt(family, kind, address, port, payload=b"x", device=None):
    s = socket.socket(family, kind)
    s.settimeout(0.5)
    try:
        if device:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
        if kind == socket.SOCK_STREAM:
            s.connect((address, port))
        else:
            s.sendto(payload, (address, port))
    except OSError:
        pass
    finally:
        s.close()
for device in (None, "eth0"):
    for family, address in ((socket.AF_INET, web4), (socket.AF_INET6, web6)):
        attempt(family, socket.SOCK_STREAM, address, 80, device=device)
        attempt(family, socket.SOCK_DGRAM, address, 9, device=device)
        attempt(family, socket.SOCK_DGRAM, address, 53, query, device=device)
for family, address in ((socket.AF_INET, gw4), (socket.AF_INET6, gw6)):
    attempt(family, socket.SOCK_DGRAM, address, 9)
for args in (["ping", "-c1", "-W1", web4], ["ping", "-6", "-c1", "-W1", web6],
             ["ping", "-I", "eth0", "-c1", "-W1", web4], ["ping", "-c1", "-W1", gw4]):
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
)";

class KillSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLab();
    watchUplink();
    ServiceSandbox::Options options;
    options.netns = theLab().client().netns;
    options.hosts = "127.0.0.1 localhost\n";
    options.resolvConf = "nameserver " + theLab().web().ipv4 + "\n";
    options.trustedCAFile = LAB_CA_PATH;
    sandbox_ = std::make_unique<ServiceSandbox>(options);
    ASSERT_TRUE(sandbox_->start());
  }

  void TearDown() override {
    if (sandbox_) {
      call(R"({"cmd":"killSwitch","args":{"on":false}})");
      call(R"({"cmd":"disconnect"})");
      if (HasFailure()) std::cerr << "service log:\n" << sandbox_->log();
      sandbox_->stop(SIGTERM);
    }
    // Whatever a failed test left must not block the next one.
    (void)theLab().Exec(theLab().client().netns, "nft", {"delete", "table", "inet", "orvane"});
    (void)theLab().Exec(theLab().routerNetns(), "nft", {"delete", "table", "inet", "ksleak"});
    resetLab();
  }

  static void resetLab() {
    auto& lab = theLab();
    EXPECT_TRUE(lab.ResetNetwork());
    EXPECT_TRUE(lab.Admin("POST", "/reset-faults"));
  }

  // A counter on the router for every packet from the client that is not
  // the service's own: WireGuard and knocks (UDP to a node), the API and
  // the bridges (TCP 443 to the API host or a node), and IPv6 neighbour
  // discovery.
  static void watchUplink() {
    const auto& lab = theLab();
    std::string nodes4, nodes6;
    for (const auto& node : lab.nodes()) {
      nodes4 += (nodes4.empty() ? "" : ", ") + node.ipv4;
      nodes6 += (nodes6.empty() ? "" : ", ") + node.ipv6;
    }
    auto rules = fmt::format(R"(table inet ksleak {{
  chain watch {{
    type filter hook prerouting priority -400; policy accept;
    iifname != "to-client" return
    ip daddr {{ {0} }} meta l4proto udp return
    ip6 daddr {{ {1} }} meta l4proto udp return
    ip daddr {{ {0}, {2} }} tcp dport 443 return
    ip6 daddr {{ {1}, {3} }} tcp dport 443 return
    icmpv6 type {{ nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit, nd-router-advert }} return
    counter
  }}
}}
)",
                             nodes4, nodes6, lab.api().ipv4, lab.api().ipv6);
    auto loaded = base::Run("ip", {"netns", "exec", lab.routerNetns(), "nft", "-f", "-"}, rules);
    ASSERT_TRUE(loaded) << loaded.error().text();
  }

  // Packets from the client that were not the service's own, so far.
  static int leaked() {
    auto listed =
        theLab().Exec(theLab().routerNetns(), "nft", {"list", "chain", "inet", "ksleak", "watch"});
    if (!listed) return -1;
    auto at = listed->find("counter packets ");
    return at == std::string::npos ? -1 : std::stoi(listed->substr(at + 16));
  }

  // Runs the probes from the client's network and tells how many of their
  // packets got out.
  static int probesLeaked() {
    int before = leaked();
    const auto& lab = theLab();
    (void)lab.Exec(lab.client().netns, "/usr/bin/python3",
                   {"-c", kProbes, lab.web().ipv4, lab.web().ipv6, "192.168.77.1", "fd77:77::1"});
    return leaked() - before;
  }

  Json call(const std::string& line, std::chrono::milliseconds limit = 90s) {
    Connection c(sandbox_->socket());
    c.send(line + "\n");
    return base::parseJson(c.readLine(limit).value_or("")).value_or(Json());
  }
  Json connect(bool killSwitch) {
    return call(std::string(R"({"cmd":"connect","args":{"country":"de","kill_switch":)") +
                (killSwitch ? "true" : "false") + "}}")["result"];
  }
  Json status() { return call(R"({"cmd":"killSwitchStatus"})")["result"]; }
  static Json flags(bool blocking, bool holding, bool tunnel) {
    return Json{{"blocking", blocking}, {"holding", holding}, {"tunnel", tunnel}};
  }

  // The table in the client's network, checked from outside the service.
  static std::string table() {
    auto listed =
        theLab().Exec(theLab().client().netns, "nft", {"list", "table", "inet", "orvane"});
    return listed ? *listed : std::string();
  }

  std::string inClient(const std::string& program, std::vector<std::string> args) {
    auto out = theLab().Exec(theLab().client().netns, program, std::move(args));
    return out ? *out : "error: " + out.error().text();
  }

  // Waits up to `limit` for the status; false when it never came.
  bool statusBecomes(const Json& want, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(250ms)) {
      if (status() == want) return true;
    }
    return false;
  }

  // A tunnel with the kill switch on whose interface disappears from under
  // it: the service counts it as lost and the block holds.
  void reachHolding() {
    auto answer = connect(true);
    ASSERT_EQ(answer["ok"], true) << answer;
    ASSERT_EQ(inClient("ip", {"link", "del", "orvane0"}), "");
    ASSERT_TRUE(statusBecomes(flags(true, true, false), 20s)) << status();
    // The session ends on its own after that.
    for (int i = 0; i < 80 && call(R"({"cmd":"state"})")["result"]["phase"] != "failed"; ++i) {
      std::this_thread::sleep_for(250ms);
    }
    ASSERT_EQ(call(R"({"cmd":"state"})")["result"]["phase"], "failed");
  }

  std::unique_ptr<ServiceSandbox> sandbox_;
};

TEST_F(KillSwitchTest, ConnectedNothingLeavesOutsideTheTunnelAndTheSwitchWorksOverIt) {
  auto answer = connect(true);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(status(), flags(true, false, true));
  EXPECT_EQ(table(), kListedTable);
  EXPECT_EQ(probesLeaked(), 0);
  // The tunnel itself still carries the client's traffic.
  EXPECT_NE(inClient("curl", {"-sS", "--max-time", "5", "http://" + theLab().web().ipv4 + "/"})
                .find("orvane lab web host"),
            std::string::npos);

  auto off = call(R"({"cmd":"killSwitch","args":{"on":false}})");
  EXPECT_EQ(off["result"], flags(false, false, true)) << off;
  EXPECT_EQ(table(), "");
  EXPECT_GT(probesLeaked(), 0) << "without the block, what is bound to the uplink goes out";

  auto on = call(R"({"cmd":"killSwitch","args":{"on":true}})");
  EXPECT_EQ(on["result"], flags(true, false, true)) << on;
  EXPECT_EQ(table(), kListedTable);
  EXPECT_EQ(probesLeaked(), 0);

  // A caller's disconnect takes the block away with the tunnel.
  EXPECT_EQ(call(R"({"cmd":"disconnect"})")["ok"], true);
  EXPECT_EQ(status(), flags(false, false, false));
  EXPECT_EQ(table(), "");
}

// The tunnel dies on its own: the block holds until the person lets it go,
// by a disconnect or by switching it off.
TEST_F(KillSwitchTest, ADeadTunnelLeavesTheBlockHoldingUntilReleased) {
  for (const std::string release :
       {R"({"cmd":"disconnect"})", R"({"cmd":"killSwitch","args":{"on":false}})"}) {
    SCOPED_TRACE(release);
    reachHolding();
    EXPECT_EQ(table(), kListedTable);
    EXPECT_EQ(probesLeaked(), 0);
    EXPECT_NE(sandbox_->log().find("the block HOLDS without a tunnel"), std::string::npos);
    // No tunnel's rules or interface stay behind, only the block.
    EXPECT_EQ(inClient("ip", {"rule"}).find("30471"), std::string::npos);

    EXPECT_EQ(call(release)["ok"], true);
    EXPECT_EQ(status(), flags(false, false, false));
    EXPECT_EQ(table(), "");
    EXPECT_GT(probesLeaked(), 0);
  }
}

// A connect made while the block holds replaces it in place: probes sent
// all through the new connect never get out.
TEST_F(KillSwitchTest, ReconnectingWhileHoldingLeavesNoGap) {
  reachHolding();
  auto reconnect = std::async(std::launch::async, [&] { return connect(true); });
  int rounds = 0, leaks = 0;
  while (reconnect.wait_for(0s) != std::future_status::ready) {
    leaks += probesLeaked();
    ++rounds;
  }
  auto answer = reconnect.get();
  EXPECT_EQ(leaks, 0) << "over " << rounds << " rounds of probes";
  EXPECT_GT(rounds, 0);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(status(), flags(true, false, true));
  EXPECT_EQ(table(), kListedTable);
  EXPECT_EQ(probesLeaked(), 0);
}

// The service killed with SIGKILL leaves its table in the kernel, which
// keeps blocking; the restarted service removes it with the rest of what
// the killed run left, before it takes calls.
TEST_F(KillSwitchTest, AKilledServiceKeepsBlockingAndItsRestartClearsWhatItLeft) {
  struct Case {
    const char* name;
    bool holding;
  };
  for (const auto& c :
       {Case{"killed while connected", false}, Case{"killed while holding", true}}) {
    SCOPED_TRACE(c.name);
    auto resolverBefore = base::ReadFile(sandbox_->root() / "etc" / "resolv.conf").value_or("");
    if (c.holding) {
      reachHolding();
    } else {
      ASSERT_EQ(connect(true)["ok"], true);
    }
    sandbox_->stop(SIGKILL);
    EXPECT_EQ(table(), kListedTable);
    EXPECT_EQ(probesLeaked(), 0);
    if (!c.holding) {
      EXPECT_NE(inClient("ip", {"rule"}).find("30471"), std::string::npos);
      EXPECT_NE(base::ReadFile(sandbox_->root() / "etc" / "resolv.conf").value_or(""),
                resolverBefore);
    }

    ASSERT_TRUE(sandbox_->start());
    EXPECT_EQ(table(), "");
    EXPECT_EQ(status(), flags(false, false, false));
    EXPECT_EQ(inClient("ip", {"rule"}).find("30471"), std::string::npos);
    EXPECT_EQ(inClient("ip", {"-6", "rule"}).find("30471"), std::string::npos);
    EXPECT_NE(inClient("ip", {"link", "show", "orvane0"}).find("error"), std::string::npos);
    EXPECT_EQ(base::ReadFile(sandbox_->root() / "etc" / "resolv.conf").value_or(""),
              resolverBefore);
    EXPECT_NE(sandbox_->log().find("a kill-switch table from a previous run was still installed"),
              std::string::npos);
  }
}

// The node in use dies: the session's supervision ends the session, and the
// block holds. Until then nothing leaves outside the tunnel.
TEST_F(KillSwitchTest, ANodeThatDiesLeavesTheBlockHolding) {
  auto answer = connect(true);
  ASSERT_EQ(answer["ok"], true) << answer;
  for (const auto& node : theLab().nodes()) {
    if (node.country == "de") {
      ASSERT_TRUE(theLab().KillNode(node.name));
    }
  }
  // Soft and hard recovery come first, on the country's other nodes, which
  // are dead too; the session dies once its handshake is 5 minutes old.
  int leaks = 0;
  for (auto end = std::chrono::steady_clock::now() + 900s;
       std::chrono::steady_clock::now() < end && status() != flags(true, true, false);) {
    leaks += probesLeaked();
    std::this_thread::sleep_for(2s);
  }
  EXPECT_EQ(leaks, 0);
  ASSERT_EQ(status(), flags(true, true, false));
  EXPECT_EQ(table(), kListedTable);
  EXPECT_EQ(call(R"({"cmd":"disconnect"})")["ok"], true);
  EXPECT_EQ(status(), flags(false, false, false));
  EXPECT_EQ(table(), "");
}

}  // namespace
}  // namespace orvane::testing
