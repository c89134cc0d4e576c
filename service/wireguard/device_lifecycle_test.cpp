#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>

#include "wireguard/device.h"
#include "wireguard/memory_tun.h"
#include "wireguard/test_devices.h"
#include "wireguard/test_packets.h"
#include "wireguard/test_peer.h"
#include "wireguard/udp_bind.h"

namespace orvane::wireguard {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Hex;
using testing::RawPeer;
using testing::UdpPacket;
using testing::ValueOf;

// A UDP bind on loopback where a test can step in on the device's own
// thread, just before it opens a port or just after it sent a datagram, as
// a change from another thread could land there. It counts what the device
// sends by message type and can hold back transport messages.
class HookedBind final : public Bind {
 public:
  void BeforeOpen(std::function<void(std::uint16_t port)> hook) {
    std::lock_guard lock(mu_);
    beforeOpen_ = std::move(hook);
  }
  void AfterSend(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    afterSend_ = std::move(hook);
  }
  std::atomic<bool> holdTransport{false};

  std::uint16_t Port() const { return port_; }
  int Sent(MessageType type) const { return sent_[static_cast<int>(type)]; }
  int Held() const { return held_; }

  base::Result<std::uint16_t> Open(std::uint16_t port) override {
    if (auto hook = copy(beforeOpen_)) hook(port);
    auto bound = inner_.Open(port);
    if (bound) port_ = *bound;
    return bound;
  }
  base::Status Close() override { return inner_.Close(); }
  base::Result<std::size_t> Receive(std::span<Datagram> batch) override {
    return inner_.Receive(batch);
  }
  base::Status Send(std::span<const Datagram> batch) override {
    std::vector<Datagram> passed;
    for (const auto& d : batch) {
      auto type = Classify(d.data.first(d.size));
      if (!type) continue;
      if (*type == MessageType::kTransport && holdTransport) {
        ++held_;
        continue;
      }
      ++sent_[static_cast<int>(*type)];
      passed.push_back(d);
    }
    auto sent = inner_.Send(passed);
    if (auto hook = copy(afterSend_)) hook();
    return sent;
  }
  base::Status SetMark(std::uint32_t mark) override { return inner_.SetMark(mark); }
  std::size_t BatchSize() const override { return inner_.BatchSize(); }

 private:
  template <class Hook>
  Hook copy(const Hook& hook) {
    std::lock_guard lock(mu_);
    return hook;
  }

  UdpBind inner_;
  std::mutex mu_;  // guards beforeOpen_ and afterSend_
  std::function<void(std::uint16_t)> beforeOpen_;
  std::function<void()> afterSend_;
  std::atomic<std::uint16_t> port_{0};
  std::array<std::atomic<int>, 5> sent_{};  // by message type
  std::atomic<int> held_{0};
};

// A device on an in-memory TUN whose timers run only when the test says,
// on the test's clock.
struct Side {
  Side(std::shared_ptr<ManualClock> clock, std::shared_ptr<Bind> withBind)
      : key(GeneratePrivateKey()),
        tun(std::make_shared<MemoryTun>()),
        bind(std::move(withBind)),
        device(tun, bind, {}, DeviceOptions{.clock = std::move(clock), .timerTick = 1h}) {}

  std::string Get() { return *device.IpcGet(); }

  Key key;
  std::shared_ptr<MemoryTun> tun;
  std::shared_ptr<Bind> bind;
  Device device;
};

// a (10.0.0.1) knows b's endpoint; b (10.0.0.2) learns a's from a handshake.
void link(Side& a, Side& b, std::uint16_t bPort) {
  ASSERT_TRUE(
      b.device.IpcSet("public_key=" + Hex(PublicKeyOf(a.key)) + "\nallowed_ip=10.0.0.1/32\n"));
  ASSERT_TRUE(a.device.IpcSet("public_key=" + Hex(PublicKeyOf(b.key)) + "\nendpoint=127.0.0.1:" +
                              std::to_string(bPort) + "\nallowed_ip=10.0.0.0/24\n"));
}

base::Status upWithKey(Side& side) {
  if (auto set = side.device.IpcSet("private_key=" + Hex(side.key) + "\n"); !set) return set;
  return side.device.Up();
}

std::string peerText(const RawPeer& peer) {
  return "public_key=" + Hex(peer.PublicKey()) +
         "\nendpoint=127.0.0.1:" + std::to_string(peer.Port()) + "\n";
}

// A socket that holds `port` (0: a free one) against a device's bind, which
// takes the port for IPv4 and IPv6 at once; and the port it holds.
std::pair<base::Fd, std::uint16_t> holdPort(std::uint16_t port) {
  base::Fd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int zero = 0;
  ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return {base::Fd(-1), 0};
  socklen_t length = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length);
  return {std::move(fd), ntohs(a.sin6_port)};
}

TEST(DeviceLifecycle, ARemovedPeerStaysGoneForAThreadThatStillHoldsIt) {
  auto clock = std::make_shared<ManualClock>();
  auto bind = std::make_shared<HookedBind>();
  Side a(clock, bind);
  ASSERT_TRUE(upWithKey(a));
  RawPeer one, two;
  // Both peers announce themselves once the text is applied. The first
  // announcement is hardly out when both peers are removed; the thread that
  // applied the text still holds the second one.
  std::atomic<bool> removed{false};
  bind->AfterSend([&] {
    if (!removed.exchange(true)) {
      EXPECT_TRUE(a.device.IpcSet("replace_peers=true\n"));
    }
  });
  ASSERT_TRUE(a.device.IpcSet(peerText(one) + "persistent_keepalive_interval=25\n" + peerText(two) +
                              "persistent_keepalive_interval=25\n"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(bind->Sent(MessageType::kInitiation), 1);

  // Nor do the timers bring it back.
  clock->Advance(kRekeyTimeout + kMaxJitter + 30s);
  a.device.RunTimers();
  EXPECT_EQ(bind->Sent(MessageType::kInitiation), 1);
  EXPECT_EQ(ValueOf(a.Get(), "public_key"), "");
}

struct FreshHandshake {
  const char* name;
  std::function<base::Status(Device&, const RawPeer& node)> run;
  bool initiates;
};

TEST(DeviceLifecycle, AReplayedInitiationStaysRefusedAfterAFreshHandshakeWithTheSameKey) {
  const FreshHandshake cases[] = {
      {"Rehandshake",
       [](Device& d, const RawPeer& node) { return d.Rehandshake(node.PublicKey()); }, true},
      {"replace_peers with the same key",
       [](Device& d, const RawPeer& node) {
         return d.IpcSet("replace_peers=true\n" + peerText(node) + "allowed_ip=10.0.0.2/32\n");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    auto bind = std::make_shared<HookedBind>();
    Side a(clock, bind);
    RawPeer node, attacker;
    ASSERT_TRUE(upWithKey(a));
    ASSERT_TRUE(a.device.IpcSet(peerText(node) + "allowed_ip=10.0.0.2/32\n"));
    const auto myKey = PublicKeyOf(a.key);

    auto captured = node.Initiation(myKey, clock->WallNow());
    node.SendTo(bind->Port(), captured);
    auto answer = node.Receive(5s);
    ASSERT_TRUE(answer);
    ASSERT_EQ(Classify(*answer), MessageType::kResponse);

    clock->Advance(1s);
    ASSERT_TRUE(c.run(a.device, node));
    if (c.initiates) {
      auto initiation = node.Receive(5s);
      ASSERT_TRUE(initiation);
      EXPECT_EQ(Classify(*initiation), MessageType::kInitiation);
    }

    // The captured initiation, sent again from elsewhere: no answer, and
    // the endpoint does not move although roaming is on.
    attacker.SendTo(bind->Port(), captured);
    EXPECT_FALSE(attacker.Receive(300ms));
    EXPECT_EQ(ValueOf(a.Get(), "endpoint"), "127.0.0.1:" + std::to_string(node.Port()));

    // A new initiation from the node is still welcome.
    clock->Advance(1s);
    node.SendTo(bind->Port(), node.Initiation(myKey, clock->WallNow()));
    answer = node.Receive(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Classify(*answer), MessageType::kResponse);
  }
}

TEST(DeviceLifecycle, RehandshakeNeedsAPeer) {
  Side a(std::make_shared<ManualClock>(), std::make_shared<UdpBind>());
  ASSERT_TRUE(upWithKey(a));
  EXPECT_FALSE(a.device.Rehandshake(PublicKeyOf(GeneratePrivateKey())));
}

struct PortCase {
  const char* name;
  bool anyPort;  // the configured listen port is 0
};

// Another socket takes the old port in the moment the device lets go of it
// to try the new one, which is taken too.
TEST(DeviceLifecycle, AListenPortChangeThatFailsKeepsTheDeviceListeningOrSaysItIsDown) {
  const PortCase cases[] = {{"any port configured", true}, {"a fixed port configured", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bind = std::make_shared<HookedBind>();
    Side a(std::make_shared<ManualClock>(), bind);
    std::uint16_t configured = 0;
    if (!c.anyPort) {
      configured = holdPort(0).second;  // free again once the probe closes
    }
    ASSERT_TRUE(a.device.IpcSet("private_key=" + Hex(a.key) +
                                "\nlisten_port=" + std::to_string(configured) + "\n"));
    ASSERT_TRUE(a.device.Up());
    const std::uint16_t previous = bind->Port();
    auto [taken, takenPort] = holdPort(0);
    ASSERT_TRUE(taken);
    base::Fd grabbed(-1);
    bind->BeforeOpen([&](std::uint16_t port) {
      if (port == takenPort) grabbed = holdPort(previous).first;
    });

    auto set = a.device.IpcSet("listen_port=" + std::to_string(takenPort) + "\n");
    ASSERT_FALSE(set);
    ASSERT_TRUE(grabbed);
    const auto text = set.error().text();
    EXPECT_EQ(text.rfind("wireguard: listen port refused: ", 0), 0u) << text;
    if (c.anyPort) {
      // Any port was the configuration, and any port it still is.
      EXPECT_EQ(text.find("down"), std::string::npos) << text;
      EXPECT_NE(bind->Port(), previous);
      EXPECT_EQ(ValueOf(a.Get(), "listen_port"), std::to_string(bind->Port()));
    } else {
      EXPECT_NE(text.find("; the device is down: re-opening port " + std::to_string(previous) +
                          " failed: "),
                std::string::npos)
          << text;
      EXPECT_EQ(ValueOf(a.Get(), "listen_port"), std::to_string(configured));
      grabbed = base::Fd(-1);
      ASSERT_TRUE(a.device.Up());  // it was down indeed, and comes back on its port
      EXPECT_EQ(bind->Port(), previous);
    }
  }
}

TEST(DeviceLifecycle, OnlyTheCurrentSessionWeStartedAsksForARekeyWhenItAges) {
  auto clock = std::make_shared<ManualClock>();
  auto bind = std::make_shared<HookedBind>();
  Side a(clock, bind);
  Side b(clock, std::make_shared<UdpBind>());
  ASSERT_TRUE(upWithKey(a));
  ASSERT_TRUE(upWithKey(b));
  link(a, b, std::stoi(ValueOf(b.Get(), "listen_port")));
  const auto toB = UdpPacket("10.0.0.1", "10.0.0.2", "to b");
  const auto toA = UdpPacket("10.0.0.2", "10.0.0.1", "to a");
  ASSERT_TRUE(a.tun->Inject(toB));
  ASSERT_TRUE(b.tun->Take(5s));  // the first session

  // Sending on the aged session starts a second handshake; what a sends
  // is held back, so b never learns that a moved to the new session and
  // keeps sending on the first, which a still accepts as its previous one.
  clock->Advance(150s);
  bind->holdTransport = true;
  ASSERT_TRUE(a.tun->Inject(toB));
  ASSERT_TRUE(Eventually([&] { return bind->Held() == 2; }));  // the packet and the confirmation
  bind->holdTransport = false;
  const int initiations = bind->Sent(MessageType::kInitiation);
  ASSERT_EQ(initiations, 2);

  clock->Advance(20s);  // the first session is now older than the rekey-on-receive age
  ASSERT_TRUE(b.tun->Inject(toA));
  ASSERT_TRUE(a.tun->Take(5s));
  EXPECT_EQ(bind->Sent(MessageType::kInitiation), initiations);

  // The current session does ask, once it is that old.
  ASSERT_TRUE(a.tun->Inject(toB));
  ASSERT_TRUE(b.tun->Take(5s));  // b moves to the second session
  clock->Advance(150s);
  ASSERT_TRUE(b.tun->Inject(toA));
  ASSERT_TRUE(a.tun->Take(5s));
  EXPECT_EQ(bind->Sent(MessageType::kInitiation), initiations + 1);
}

}  // namespace
}  // namespace orvane::wireguard
