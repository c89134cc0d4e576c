/*
 * Tests the configuration texts and stats parsing directly, then runs a Tunnel against a second
 * device on loopback that plays the node and can answer echo and DNS queries. The cases cover the
 * one-second handshake allowance, failed Up closing what it made, refused changes keeping the old
 * state, Rehandshake and Kick, and the rounds of AwaitHandshake. They also check that a replayed
 * initiation from the node stays refused after a restart, and how Probe classifies answers and
 * ends when cancelled.
 */
#include "wg/tunnel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/encoding.h"
#include "wg/packet.h"
#include "wireguard/memory_tun.h"
#include "wireguard/test_peer.h"
#include "wireguard/udp_bind.h"

namespace orvane::wg {
namespace {

using namespace std::chrono_literals;
using wireguard::GeneratePrivateKey;
using wireguard::PublicKeyOf;

// Fills every byte with b; 0x11 hex-encodes to 64 '1' characters, which the text test relies on.
Key keyOf(std::uint8_t b) {
  Key k;
  k.fill(b);
  return k;
}

TEST(TunnelTexts, AreExactlyTheConfigurationTheDeviceGets) {
  UpConfig c;
  c.PrivateKey = keyOf(0x11);
  c.NodePublicKey = keyOf(0x22);
  c.Endpoint = "192.0.2.1:51820";
  const std::string priv(64, '1'), node = std::string(64, '2');
  EXPECT_EQ(upText(c), "private_key=" + priv + "\nreplace_peers=true\npublic_key=" + node +
                           "\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n");
  // A non-zero fwmark adds its line right after the private key.
  c.Fwmark = 28530;
  EXPECT_EQ(upText(c), "private_key=" + priv +
                           "\nfwmark=28530\nreplace_peers=true\npublic_key=" + node +
                           "\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n");
  EXPECT_EQ(startText(keyOf(0x22), 25),
            "public_key=" + node + "\nupdate_only=true\npersistent_keepalive_interval=25\n");
  EXPECT_EQ(setEndpointText(keyOf(0x22), "[::1]:7"),
            "public_key=" + node + "\nupdate_only=true\nendpoint=[::1]:7\n");
  // A keepalive of 0 is still written out.
  EXPECT_EQ(replacePeerText("1.2.3.4:5", keyOf(0x22), 0),
            "replace_peers=true\npublic_key=" + node +
                "\nendpoint=1.2.3.4:5\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n"
                "persistent_keepalive_interval=0\n");
}

TEST(TunnelTexts, StatsReadTheLastValueAndZeroMeansNoHandshake) {
  // Zero seconds gives the epoch even though the counters are present and read.
  auto none = parseStats(
      "public_key=ab\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=0\n"
      "rx_bytes=5\ntx_bytes=6\n");
  EXPECT_EQ(none.LastHandshake, Wall::time_point{});
  EXPECT_EQ(none.RxBytes, 5u);
  EXPECT_EQ(none.TxBytes, 6u);
  // rx_bytes appears twice, so 9 replaces 1; "junk" has no '=' and is skipped.
  auto some = parseStats(
      "rx_bytes=1\njunk\nlast_handshake_time_sec=100\n"
      "last_handshake_time_nsec=5\nrx_bytes=9\nother=1\n");
  EXPECT_EQ(some.RxBytes, 9u);
  EXPECT_EQ(some.LastHandshake.time_since_epoch(),
            std::chrono::duration_cast<Wall::duration>(100s + 5ns));
}

// The node: a plain device on loopback that owns 10.64.0.1 and, when told,
// answers echo requests and DNS queries the way a real node's host would.
class Node {
 public:
  Node()
      : key_(GeneratePrivateKey()),
        tun_(std::make_shared<wireguard::MemoryTun>()),
        device_(tun_, std::make_shared<wireguard::UdpBind>(), {}) {
    // Only a private key is set; the listen port is read back from the get text below.
    EXPECT_TRUE(device_.IpcSet("private_key=" + base::HexEncode(key_) + "\n"));
    EXPECT_TRUE(device_.Up());
    auto text = *device_.IpcGet();
    // 12 is the length of "listen_port=", so at points at the first digit.
    auto at = text.find("listen_port=") + 12;
    port_ = std::stoi(text.substr(at, text.find('\n', at) - at));
    responder_ = std::jthread([this](std::stop_token stop) { respond(stop); });
  }

  void Admit(const Key& tunnelPrivate) {
    EXPECT_TRUE(device_.IpcSet("public_key=" + base::HexEncode(PublicKeyOf(tunnelPrivate)) +
                               "\nallowed_ip=10.64.0.2/32\n"));
  }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  Key PublicKey() const { return PublicKeyOf(key_); }

  std::atomic<bool> answerEcho{false};
  std::atomic<bool> answerDns{false};

 private:
  void respond(std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Takes with a 50 ms limit so the thread sees the stop request the jthread's destructor
      // makes.
      auto p = tun_->Take(50ms);
      // 28 bytes are a 20-byte IPv4 header plus an 8-byte ICMP or UDP header; shorter packets are
      // ignored.
      if (!p || p->size() < 28) continue;
      // Swaps the IPv4 source and destination addresses so the answer goes back to the sender.
      std::swap_ranges(p->begin() + 12, p->begin() + 16, p->begin() + 16);
      // Protocol 1 is ICMP; type 0 turns the echo request into an echo reply.
      if ((*p)[9] == 1 && answerEcho) {
        (*p)[20] = 0;
        tun_->Inject(*p);
      } else if ((*p)[9] == 17 && answerDns) {
        // Protocol 17 is UDP; swapping the two ports addresses the answer to the query's port.
        std::swap_ranges(p->begin() + 20, p->begin() + 22, p->begin() + 22);
        (*p)[31] = 0x83;  // a response, and an error code (NXDOMAIN) at that
        tun_->Inject(*p);
      }
    }
  }

  Key key_;
  std::shared_ptr<wireguard::MemoryTun> tun_;
  wireguard::Device device_;
  int port_ = 0;
  std::jthread responder_;
};

struct Fixture {
  Fixture() : key(GeneratePrivateKey()), tun(std::make_shared<wireguard::MemoryTun>()) {
    // The node admits the tunnel's key before any test brings the tunnel up.
    node.Admit(key);
  }
  UpConfig config() {
    UpConfig c;
    c.PrivateKey = key;
    c.NodePublicKey = node.PublicKey();
    c.Endpoint = node.Endpoint();
    c.KeepaliveSec = 25;
    c.NoRoaming = true;
    return c;
  }
  std::unique_ptr<Tunnel> up() {
    auto t = Tunnel::Up(tun, {}, config());
    EXPECT_TRUE(t) << (t ? "" : t.error().text());
    return t ? std::move(*t) : nullptr;
  }
  Node node;
  Key key;
  std::shared_ptr<wireguard::MemoryTun> tun;
};

base::Context within(std::chrono::steady_clock::duration d) {
  return base::Context::background().withTimeout(d);
}

TEST(Tunnel, ComesUpAndHandshakesAtOnce) {
  Fixture f;
  auto started = Wall::now();
  auto t = f.up();
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->WaitHandshake(within(5s), started));
  auto stats = t->Stats();
  EXPECT_GT(stats.TxBytes, 0u);
  EXPECT_GT(stats.RxBytes, 0u);
  // The one-second allowance: a handshake half a second "early" counts,
  // two seconds early does not.
  EXPECT_TRUE(t->WaitHandshake(within(200ms), stats.LastHandshake + 500ms));
  EXPECT_FALSE(t->WaitHandshake(within(200ms), stats.LastHandshake + 2s));
}

TEST(Tunnel, FailedUpClosesWhatItMade) {
  Fixture f;
  auto bad = f.config();
  // An endpoint the device cannot parse fails the first IpcSet, before the device comes up.
  bad.Endpoint = "not-an-endpoint";
  auto t = Tunnel::Up(f.tun, {}, bad);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text().rfind("wg: configuration refused: ", 0), 0u) << t.error().text();
  EXPECT_TRUE(t.error().cause());
  // Inject is refused because the failed Up left the TUN device closed.
  EXPECT_FALSE(f.tun->Inject(std::vector<std::uint8_t>{1}));  // closed

  Fixture g;
  auto guarded = g.config();
  // Protect fails after the device is up; the error text is the prefix, ": " and the cause.
  guarded.Protect = [](wireguard::Bind&) { return base::Status(base::fail("no mark for you")); };
  auto p = Tunnel::Up(g.tun, {}, guarded);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "wg: sockets could not be kept out of the tunnel: no mark for you");
}

TEST(Tunnel, RefusedChangesKeepTheOldPeerAndEndpoint) {
  Fixture f;
  auto t = f.up();
  ASSERT_TRUE(t);
  auto set = t->SetEndpoint("nonsense");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text().rfind("wg: endpoint nonsense refused: ", 0), 0u);
  // The refused endpoint leaves endpoint_ as it was.
  EXPECT_EQ(t->Endpoint(), f.node.Endpoint());
  auto replaced = t->ReplacePeer("also nonsense", keyOf(1));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text().rfind("wg: peer replacement refused: ", 0), 0u);
  EXPECT_EQ(t->Endpoint(), f.node.Endpoint());
  ASSERT_TRUE(t->SetEndpoint("127.0.0.1:9"));
  EXPECT_EQ(t->Endpoint(), "127.0.0.1:9");
}

TEST(Tunnel, RehandshakeAndKickRenewTheSession) {
  Fixture f;
  auto t = f.up();
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->WaitHandshake(within(5s), Wall::now()));
  auto first = t->Stats().LastHandshake;
  std::this_thread::sleep_for(30ms);  // the node ignores initiations closer than 20 ms
  ASSERT_TRUE(t->Rehandshake());
  // first + 1 s + 1 ns, less the one-second allowance, is first + 1 ns, so only a handshake after
  // first counts.
  EXPECT_TRUE(t->WaitHandshake(within(5s), first + 1s + 1ns));
  ASSERT_TRUE(t->Kick());
  EXPECT_EQ(t->Endpoint(), f.node.Endpoint());
}

TEST(Tunnel, AwaitHandshakeGivesUpWithTheOuterContextBeforeRestarting) {
  Fixture f;
  auto t = f.up();
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->WaitHandshake(within(5s), Wall::now()));
  auto before = t->Stats();
  // No handshake can be that new; the outer limit ends the first round.
  EXPECT_FALSE(t->AwaitHandshake(within(150ms), Wall::now() + 1h, 1s));
  auto after = t->Stats();
  EXPECT_EQ(after.LastHandshake, before.LastHandshake);
  EXPECT_GE(after.RxBytes, before.RxBytes);  // counters survived: no peer replacement
}

TEST(Tunnel, AwaitHandshakeRestartsTheHandshakeBetweenRounds) {
  Fixture f;
  auto t = f.up();
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->WaitHandshake(within(5s), Wall::now()));
  auto first = t->Stats().LastHandshake;
  // After 1.1 s, first is older than now minus one second, so only a new handshake ends the wait;
  // 300 ms rounds restart it until one arrives.
  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(t->AwaitHandshake(within(5s), Wall::now(), 300ms));
  EXPECT_GT(t->Stats().LastHandshake, first);
}

std::uint16_t portOf(const wireguard::UdpBind& bind) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(bind.Descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
  return wireguard::Endpoint::FromSockaddr(address)->port;
}

// Whether a handshake response reaches `peer` within a few seconds.
bool answered(const wireguard::testing::RawPeer& peer) {
  // Each Receive waits up to 5 s; other message types are skipped until a response or silence.
  while (auto datagram = peer.Receive(5s)) {
    if (wireguard::Classify(*datagram) == wireguard::MessageType::kResponse) return true;
  }
  return false;
}

struct Restart {
  const char* name;
  std::function<base::Status(Tunnel&, const std::string& endpoint, const Key& node)> run;
};

TEST(Tunnel, ACapturedInitiationOfTheNodeStaysRefusedAfterRestartingWithTheSameNode) {
  // Both restarts keep the node's peer entry, ReplacePeer because the key stays the same.
  const Restart restarts[] = {
      {"Rehandshake", [](Tunnel& t, const std::string&, const Key&) { return t.Rehandshake(); }},
      {"ReplacePeer with the same key",
       [](Tunnel& t, const std::string& endpoint, const Key& node) {
         return t.ReplacePeer(endpoint, node);
       }},
  };
  for (const auto& restart : restarts) {
    SCOPED_TRACE(restart.name);
    wireguard::testing::RawPeer node, attacker;
    auto bind = std::make_shared<wireguard::UdpBind>();
    UpConfig c;
    c.PrivateKey = GeneratePrivateKey();
    c.NodePublicKey = node.PublicKey();
    c.Endpoint = "127.0.0.1:" + std::to_string(node.Port());
    c.Bind = bind;  // roaming stays on: an accepted replay would move the endpoint
    auto t = Tunnel::Up(std::make_shared<wireguard::MemoryTun>(), {}, c);
    ASSERT_TRUE(t);
    const auto port = portOf(*bind);

    // A handshake initiation from the node that the tunnel answers; the same bytes are sent again
    // after the restart.
    auto captured = node.Initiation(PublicKeyOf(c.PrivateKey), Wall::now());
    node.SendTo(port, captured);
    ASSERT_TRUE(answered(node));
    std::this_thread::sleep_for(30ms);  // past the device's initiation flood guard
    ASSERT_TRUE(restart.run(**t, c.Endpoint, c.NodePublicKey));

    // The same initiation now comes from a second socket; 300 ms of silence means the device
    // neither answered it nor moved the endpoint.
    attacker.SendTo(port, captured);
    EXPECT_FALSE(attacker.Receive(300ms));
  }
}

struct ProbeCase {
  bool echo;
  bool dns;
  int want;
};

TEST(Tunnel, ProbeTellsUsefulFromDataOnlyFromNothing) {
  const ProbeCase cases[] = {
      {true, true, 0}, {false, true, 0}, {true, false, 2}, {false, false, 1}};
  Fixture f;
  auto t = f.up();
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->WaitHandshake(within(5s), Wall::now()));
  // The cases share one tunnel, so each probe's capture must be removed before the next one
  // installs its own.
  for (const auto& c : cases) {
    f.node.answerEcho = c.echo;
    f.node.answerDns = c.dns;
    EXPECT_EQ(t->Probe(base::Context::background(), "10.64.0.2", "10.64.0.1", 1s), c.want)
        << "echo " << c.echo << " dns " << c.dns;
  }
  // Answers that are not for the probe reach the host untouched.
  EXPECT_EQ(t->Probe(base::Context::background(), "fd00::2", "10.64.0.1", 1s), 0);  // skipped
}

TEST(Tunnel, ProbeEndsAtOnceWhenCancelled) {
  Fixture f;
  auto t = f.up();
  ASSERT_TRUE(t);
  auto ctx = base::Context::background().withCancel();
  // Cancels after 100 ms, well inside the 10 s limit.
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  // The node answers nothing here, so cancelling gives 1.
  EXPECT_EQ(t->Probe(ctx, "10.64.0.2", "10.64.0.1", 10s), 1);
  // The wake from onCancel ends the wait at once, long before the 10 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace orvane::wg
