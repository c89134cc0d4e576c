#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "base/fd.h"
#include "cmd/orvanesvc/net_test_fixture.h"
#include "cmd/orvanesvc/platform_linux.h"

namespace orvane::svc::testing {
namespace {

// The kill-switch table as the kernel holds it ("" when there is none).
std::string table() {
  auto listed = base::Run("nft", {"list", "table", "inet", "orvane"});
  return listed ? *listed : std::string();
}

// The table as nft lists it: the text the service loads, in nft's own
// spelling (tabs, the mark in hex, the ND types in its order).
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

// Whether one UDP datagram to `address` port 9 got past the host's output
// hook: a packet the firewall drops there fails the send with EPERM.
bool udpLeaves(const std::string& address, bool marked = false) {
  bool v6 = address.find(':') != std::string::npos;
  base::Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (marked) {
    std::uint32_t mark = kFwmark;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return false;
  }
  sockaddr_storage to{};
  socklen_t size;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(9);
    ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_port = htons(9);
    ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    size = sizeof *a;
  }
  return ::sendto(fd.get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&to), size) == 1;
}

// Addresses the uplink reaches in either tunnel state: the main table
// decides for them, so they never enter the tunnel.
constexpr const char* kUplinkPeer4 = "192.0.2.9";
constexpr const char* kUplinkPeer6 = "2001:db8::9";

class KillSwitch : public NetworkControl {
 protected:
  void SetUp() override {
    NetworkControl::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Counts what actually leaves through the uplink to port 9, after every
    // output filter had its say.
    ASSERT_TRUE(base::Run("nft", {"-f", "-"}, R"(table inet kswatch {
  chain post {
    type filter hook postrouting priority 300; policy accept;
    oifname "uplink0" udp dport 9 counter
  }
})"));
  }

  // Datagrams to port 9 that left through the uplink so far.
  static int leftThroughUplink() {
    auto listed = base::Run("nft", {"list", "chain", "inet", "kswatch", "post"});
    if (!listed) return -1;
    auto at = listed->find("packets ");
    return at == std::string::npos ? -1 : std::stoi(listed->substr(at + 8));
  }

  std::shared_ptr<wireguard::TunDevice> open(const std::string& address = "10.64.0.2") {
    auto dev = net->openTUN({address, {}, 1420});
    EXPECT_TRUE(dev) << dev.error().text();
    return dev ? *dev : nullptr;
  }

  // A tunnel with the kill switch wanted that then dies on its own.
  void reachHolding() {
    ASSERT_TRUE(net->setKillSwitch(true));
    auto dev = open();
    ASSERT_TRUE(dev);
    (void)dev->Close();
    ASSERT_EQ(net->status(), (killSwitchStatus{true, true, false}));
  }

  // The flags, the table and what gets out agree.
  void expectBlocking(bool blocking) {
    EXPECT_EQ(net->status().blocking, blocking);
    EXPECT_EQ(table(), blocking ? kListedTable : "");
    EXPECT_EQ(udpLeaves(kUplinkPeer4), !blocking);
    EXPECT_EQ(udpLeaves(kUplinkPeer6), !blocking);
  }
};

TEST_F(KillSwitch, ArmedWithTheTunnelItLetsOutOnlyTheTunnelLoopbackAndMarkedSockets) {
  ASSERT_TRUE(net->setKillSwitch(true));
  EXPECT_EQ(table(), "") << "without a tunnel the wish waits";
  auto dev = open();
  ASSERT_TRUE(dev);
  EXPECT_EQ(net->status(), (killSwitchStatus{true, false, true}));
  EXPECT_EQ(table(), kListedTable);

  struct Case {
    const char* to;
    bool marked;
    bool leaves;
  };
  for (const auto& c : std::vector<Case>{
           {kUplinkPeer4, false, false},
           {kUplinkPeer6, false, false},
           {kUplinkPeer4, true, true},
           {kUplinkPeer6, true, true},
           {"198.51.100.7", false, true},  // into the tunnel
           {"2001:db8:ff::7", false, true},
           {"198.51.100.7", true, true},  // marked: the uplink
           {"127.0.0.1", false, true},
           {"::1", false, true},
       }) {
    EXPECT_EQ(udpLeaves(c.to, c.marked), c.leaves) << c.to << (c.marked ? " marked" : "");
  }
  EXPECT_EQ(leftThroughUplink(), 3) << "only the marked datagrams and the tunnel's own path";
  EXPECT_TRUE(
      loggedLine("W2V-188: kill switch armed: everything drops except orvane0, lo and the "
                 "daemon's own sockets"));
  EXPECT_TRUE(loggedLine("kill_switch=true"));
}

// Each transition of the kill switch's states, from the state it starts in.
TEST_F(KillSwitch, EachTransitionLeavesTheFlagsAndTheTableAgreeing) {
  std::shared_ptr<wireguard::TunDevice> dev;
  auto armed = [&] {
    ASSERT_TRUE(net->setKillSwitch(true));
    dev = open();
  };
  auto live = [&] { dev = open(); };
  struct Case {
    const char* name;
    std::function<void()> from;
    std::function<void()> move;
    killSwitchStatus after;
    const char* logged;  // "" for none
  };
  const Case cases[] = {
      {"off → armed by a tunnel opened with the wish on",
       [] {},
       [&] {
         ASSERT_TRUE(net->setKillSwitch(true));
         dev = open();
       },
       {true, false, true},
       "kill switch armed"},
      {"off → armed by switching it on over the live tunnel",
       live,
       [&] { EXPECT_TRUE(net->setKillSwitch(true)); },
       {true, false, true},
       "W2V-188: Kill Switch on over the live tunnel → ok"},
      {"armed → off by switching it off over the live tunnel",
       armed,
       [&] { EXPECT_TRUE(net->setKillSwitch(false)); },
       {false, false, true},
       "W2V-188: kill switch removed (Kill Switch turned off on the live tunnel)"},
      {"armed → off when the tunnel closes after a caller's stop",
       armed,
       [&] {
         wishes.stopAsked();
         (void)dev->Close();
       },
       {false, false, false},
       "W2V-188: kill switch removed (interface closed)"},
      {"armed → holding when the tunnel dies on its own",
       armed,
       [&] { (void)dev->Close(); },
       {true, true, false},
       "W2V-188: the tunnel went down under the Kill Switch → the block HOLDS without a tunnel"},
      {"holding → off by switching it off",
       [&] { reachHolding(); },
       [&] { EXPECT_TRUE(net->setKillSwitch(false)); },
       {false, false, false},
       "W2V-188: kill switch removed (Kill Switch turned off while holding)"},
      {"holding → off by a caller's disconnect",
       [&] { reachHolding(); },
       [&] { net->releaseHold("disconnect: user"); },
       {false, false, false},
       "W2V-188: kill switch removed (disconnect: user)"},
      {"holding → armed by the next tunnel",
       [&] { reachHolding(); },
       live,
       {true, false, true},
       "kill_switch=true"},
      {"holding → off by the next tunnel without the wish",
       [&] { reachHolding(); },
       [&] {
         auto call = wishes.connectAsked();
         wishes.connectStarted(*call, false);
         wishes.connectEnded(*call);
         dev = open();
       },
       {false, false, true},
       "W2V-188: kill switch removed (new session)"},
      {"holding → off by the service stopping",
       [&] { reachHolding(); },
       [&] { net->close(); },
       {false, false, false},
       "W2V-188: kill switch removed (daemon stopping)"},
      {"switching on without a tunnel changes nothing",
       [] {},
       [&] { EXPECT_TRUE(net->setKillSwitch(true)); },
       {false, false, false},
       ""},
      {"an armed block over a live tunnel survives a disconnect's release",
       armed,
       [&] { net->releaseHold("disconnect: user"); },
       {true, false, true},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.from();
    {
      std::lock_guard lock(logMu);
      logged.clear();
    }
    c.move();
    EXPECT_EQ(net->status(), c.after);
    expectBlocking(c.after.blocking);
    if (*c.logged != '\0') {
      EXPECT_TRUE(loggedLine(c.logged));
    }
    // Back to off: no tunnel, no table, no wish, no caller's stop.
    if (dev) (void)dev->Close();
    dev.reset();
    ASSERT_TRUE(net->setKillSwitch(false));
    auto call = wishes.connectAsked();
    wishes.connectStarted(*call, false);
    wishes.connectEnded(*call);
    ASSERT_EQ(net->status(), (killSwitchStatus{}));
    ASSERT_EQ(table(), "");
  }
}

TEST_F(KillSwitch, RemovingWhatIsNotThereRunsNothingAndSaysNothing) {
  ASSERT_TRUE(net->setKillSwitch(false));
  net->releaseHold("disconnect: user");
  net->close();
  EXPECT_FALSE(loggedLine("kill switch removed"));
  EXPECT_FALSE(loggedLine("W2V-188: teardown: nft"));
}

// A tunnel set-up that fails after the block was armed leaves it in place:
// the host has no tunnel, so the block holds, and the usual ways out of a
// holding block remove it.
TEST_F(KillSwitch, ASetUpThatFailsAfterArmingLeavesTheBlockHoldingAndItCanBeReleased) {
  for (const std::string release : {"switch-off", "disconnect"}) {
    SCOPED_TRACE(release);
    ASSERT_TRUE(net->setKillSwitch(true));
    auto failed = net->openTUN({"10.64.0.2", {"resolver.example"}, 1420});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text().rfind("dns: ", 0), 0u) << failed.error().text();
    EXPECT_EQ(net->status(), (killSwitchStatus{true, true, false}));
    expectBlocking(true);
    EXPECT_FALSE(exists("orvane0"));

    if (release == "switch-off") {
      EXPECT_TRUE(net->setKillSwitch(false));
    } else {
      wishes.stopAsked();
      net->releaseHold("disconnect: user");
    }
    EXPECT_EQ(net->status(), (killSwitchStatus{}));
    expectBlocking(false);
  }
}

// While the block holds, a new tunnel replaces the table in place: a
// sender that tries all the while never gets a datagram out of the uplink.
// (While the new tunnel's rules are half made, some go into the tunnel,
// which the block lets pass; the uplink's counter tells the two apart.)
TEST_F(KillSwitch, ReArmingNeverLeavesAMomentWithoutTheTable) {
  reachHolding();
  std::atomic<bool> done{false};
  std::atomic<int> tries{0};
  std::jthread sender([&] {
    while (!done) {
      (void)udpLeaves(kUplinkPeer4);
      (void)udpLeaves(kUplinkPeer6);
      ++tries;
    }
  });
  for (int round = 0; round < 15; ++round) {
    auto dev = open();
    ASSERT_TRUE(dev);
    ASSERT_TRUE(net->setKillSwitch(true));  // installed again over the live tunnel
    (void)dev->Close();                     // dies on its own: holds again
    ASSERT_EQ(net->status(), (killSwitchStatus{true, true, false}));
  }
  done = true;
  sender.join();
  EXPECT_GT(tries.load(), 100);
  EXPECT_EQ(leftThroughUplink(), 0);
}

// Calls from many control-socket handlers at once, with the tunnel dying in
// between: whatever order they run in, the flags say what the firewall has
// and the firewall follows the last wish.
TEST_F(KillSwitch, ConcurrentChangesLeaveTheFlagsTheTableAndTheWishAgreeing) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto dev = open();
    ASSERT_TRUE(dev);
    {
      std::vector<std::jthread> callers;
      for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
          for (int i = 0; i < 6; ++i) (void)net->setKillSwitch((t + i) % 2 == 0);
        });
      }
      if (round % 2 == 1) callers.emplace_back([&] { (void)dev->Close(); });
    }
    auto s = net->status();
    EXPECT_EQ(table() != "", s.blocking);
    bool wanted = wishes.killSwitchOn();
    if (s.tunnel) {
      EXPECT_EQ(s.blocking, wanted);
    } else {
      EXPECT_EQ(s.holding, s.blocking);
      if (!wanted) {
        EXPECT_FALSE(s.blocking) << "a block holds that nobody wants";
      }
    }
    (void)dev->Close();
    ASSERT_TRUE(net->setKillSwitch(false));
    ASSERT_EQ(net->status(), (killSwitchStatus{}));
  }
}

TEST_F(KillSwitch, ARunThatDiedHoldingIsClearedAtTheNextStart) {
  reachHolding();
  // The process dies: the table and the rules stay in the kernel.
  ASSERT_TRUE(base::Run("ip", {"-4", "rule", "add", "not", "fwmark", "28530", "table", "30471"}));
  net.reset();
  auto next = makeNetwork();
  next->clearLeftovers();
  EXPECT_EQ(table(), "");
  EXPECT_TRUE(udpLeaves(kUplinkPeer4));
  EXPECT_TRUE(loggedLine(
      "W2V-188: a kill-switch table from a previous run was still installed → removing it"));
  EXPECT_EQ(next->status(), (killSwitchStatus{}));
  expectNothingInstalled();
}

// An nft that refuses the table: switching on over the live tunnel answers
// its error and changes nothing; a tunnel that wants the block fails at
// "kill switch" and leaves nothing behind.
TEST_F(KillSwitch, AFirewallThatRefusesTheTableFailsTheCallAndTheConnect) {
  auto dir = fs::temp_directory_path() / ("orvane-ks-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (auto program : {"ip", "sysctl"}) {
    auto found = base::Run("sh", {"-c", std::string("command -v ") + program});
    ASSERT_TRUE(found);
    fs::create_symlink(found->substr(0, found->find('\n')), dir / program);
  }
  std::ofstream(dir / "nft") << "#!/bin/sh\necho 'Error: no such hook' >&2\nexit 1\n";
  fs::permissions(dir / "nft", fs::perms::owner_all);
  struct pathGuard {
    std::string saved = std::getenv("PATH");
    fs::path dir;
    ~pathGuard() {
      ::setenv("PATH", saved.c_str(), 1);
      fs::remove_all(dir);
    }
  } guard{.dir = dir};
  ::setenv("PATH", dir.c_str(), 1);

  auto dev = open();
  ASSERT_TRUE(dev);
  auto on = net->setKillSwitch(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().text(), "nft -f -: exit status 1: Error: no such hook");
  EXPECT_EQ(net->status(), (killSwitchStatus{false, false, true}));
  EXPECT_TRUE(loggedLine("W2V-188: Kill Switch on over the live tunnel → nft -f -: exit status 1"));
  (void)dev->Close();
  // The block could not hold either: nothing is left half done.
  EXPECT_EQ(net->status(), (killSwitchStatus{}));
  EXPECT_TRUE(loggedLine("W2V-188: the block could not hold without a tunnel: "));

  auto failed = net->openTUN({"10.64.0.2", {}, 1420});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "kill switch: nft -f -: exit status 1: Error: no such hook");
  EXPECT_EQ(net->status(), (killSwitchStatus{}));

  EXPECT_FALSE(exists("orvane0"));
}

// The interface deleted from outside: WireGuard's reads fail, the device
// counts as closed, and with the kill switch wanted the block holds.
TEST_F(KillSwitch, AnInterfaceDeletedFromOutsideIsALostTunnelAndTheBlockHolds) {
  ASSERT_TRUE(net->setKillSwitch(true));
  auto dev = open();
  ASSERT_TRUE(dev);
  std::jthread reader([&] {
    std::vector<std::uint8_t> buffer(2048);
    std::span<std::uint8_t> bufs[] = {buffer};
    std::size_t sizes[1];
    while (dev->Read(bufs, sizes, 0)) {
    }
  });
  ASSERT_TRUE(base::Run("ip", {"link", "del", "orvane0"}));
  reader.join();
  EXPECT_EQ(lost, std::vector<std::string>{"the interface closed"});
  EXPECT_EQ(net->status(), (killSwitchStatus{true, true, false}));
  expectBlocking(true);
  expectNothingInstalled();
}

}  // namespace
}  // namespace orvane::svc::testing
