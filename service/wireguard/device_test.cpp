#include "wireguard/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "wireguard/memory_tun.h"
#include "wireguard/test_devices.h"
#include "wireguard/test_packets.h"
#include "wireguard/udp_bind.h"

namespace orvane::wireguard {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Hex;
using testing::RecordingBind;
using testing::UdpPacket;
using testing::ValueOf;

// One device on an in-memory TUN and a real UDP bind on loopback.
struct Node {
  explicit Node(DeviceOptions options = {})
      : key(GeneratePrivateKey()),
        tun(std::make_shared<MemoryTun>()),
        bind(std::make_shared<UdpBind>()),
        device(tun, bind, {}, std::move(options)) {}

  std::uint16_t Port() { return std::stoi(ValueOf(*device.IpcGet(), "listen_port")); }
  std::string Get() { return *device.IpcGet(); }
  bool HasHandshake() { return ValueOf(Get(), "last_handshake_time_sec") != "0"; }

  Key key;
  std::shared_ptr<MemoryTun> tun;
  std::shared_ptr<UdpBind> bind;
  Device device;
};

// Two devices that know each other: `a` has b's endpoint, `b` learns a's
// from its first handshake. a is 10.0.0.1 and fd00::1, b 10.0.0.2 and fd00::2.
struct Pair {
  explicit Pair(DeviceOptions aOptions = {}, DeviceOptions bOptions = {},
                std::string host = "127.0.0.1")
      : a(std::move(aOptions)), b(std::move(bOptions)) {
    EXPECT_TRUE(b.device.IpcSet("private_key=" + Hex(b.key) +
                                "\npublic_key=" + Hex(PublicKeyOf(a.key)) +
                                "\nallowed_ip=10.0.0.1/32\nallowed_ip=fd00::1/128\n"));
    EXPECT_TRUE(b.device.Up());
    EXPECT_TRUE(a.device.IpcSet("private_key=" + Hex(a.key) +
                                "\npublic_key=" + Hex(PublicKeyOf(b.key)) + "\nendpoint=" + host +
                                ":" + std::to_string(b.Port()) +
                                "\nallowed_ip=10.0.0.0/24\nallowed_ip=fd00::/64\n"));
    EXPECT_TRUE(a.device.Up());
  }
  Node a;
  Node b;
};

void sendRaw(std::uint16_t port, std::span<const std::uint8_t> datagram) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST(Device, PacketsCrossInBothDirectionsAfterAHandshake) {
  Pair pair;
  auto out = UdpPacket("10.0.0.1", "10.0.0.2", "hello from a");
  ASSERT_TRUE(pair.a.tun->Inject(out));
  auto arrived = pair.b.tun->Take(5s);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(*arrived, out);

  auto back = UdpPacket("10.0.0.2", "10.0.0.1", "and back from b");
  ASSERT_TRUE(pair.b.tun->Inject(back));
  auto returned = pair.a.tun->Take(5s);
  ASSERT_TRUE(returned);
  EXPECT_EQ(*returned, back);

  auto six = UdpPacket("fd00::2", "fd00::1", "over IPv6 inside");
  ASSERT_TRUE(pair.b.tun->Inject(six));
  auto sixBack = pair.a.tun->Take(5s);
  ASSERT_TRUE(sixBack);
  EXPECT_EQ(*sixBack, six);

  EXPECT_TRUE(pair.a.HasHandshake());
  EXPECT_TRUE(Eventually([&] { return pair.b.HasHandshake(); }));
  EXPECT_NE(ValueOf(pair.a.Get(), "tx_bytes"), "0");
  EXPECT_NE(ValueOf(pair.a.Get(), "rx_bytes"), "0");
  EXPECT_EQ(ValueOf(pair.b.Get(), "endpoint"), "127.0.0.1:" + std::to_string(pair.a.Port()));
}

TEST(Device, BurstsArriveWholeAndInOrderWhateverTheWorkers) {
  // Both directions at once, bursts larger than a batch, so several batches
  // are with the workers at a time: each side must deliver every packet of
  // its peer once, in the order it was sent.
  constexpr int kBursts = 8;
  constexpr int kBurst = 120;
  for (int workers : {1, 2, 4}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    DeviceOptions options;
    options.workers = workers;
    Pair pair(options, options);
    auto carry = [](Node& from, Node& to, const char* source, const char* destination) {
      for (int burst = 0; burst < kBursts; ++burst) {
        std::vector<std::vector<std::uint8_t>> sent;
        for (int i = 0; i < kBurst; ++i) {
          sent.push_back(UdpPacket(
              source, destination,
              "packet " + std::to_string(burst * kBurst + i) + std::string(i % 40 * 17, 'x')));
          ASSERT_TRUE(from.tun->Inject(sent.back()));
        }
        for (const auto& expected : sent) {
          auto arrived = to.tun->Take(5s);
          ASSERT_TRUE(arrived) << "burst " << burst << " lost a packet";
          ASSERT_EQ(*arrived, expected);
        }
      }
    };
    // The first packet makes the handshake; the bursts follow on the session.
    auto first = UdpPacket("10.0.0.1", "10.0.0.2", "first");
    ASSERT_TRUE(pair.a.tun->Inject(first));
    ASSERT_EQ(pair.b.tun->Take(5s), first);
    std::jthread back([&] { carry(pair.b, pair.a, "10.0.0.2", "10.0.0.1"); });
    carry(pair.a, pair.b, "10.0.0.1", "10.0.0.2");
  }
}

TEST(Device, DownAndCloseWithTrafficInFlightEndEveryThread) {
  // Both sides keep sending while b goes down and up and then both close:
  // batches still with the workers are released, every thread is joined
  // (a hang fails by timeout) and no buffer is touched after it is freed
  // (the sanitizer builds run this too).
  for (int workers : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    DeviceOptions options;
    options.workers = workers;
    Pair pair(options, options);
    auto first = UdpPacket("10.0.0.1", "10.0.0.2", "first");
    ASSERT_TRUE(pair.a.tun->Inject(first));
    ASSERT_EQ(pair.b.tun->Take(5s), first);
    auto toB = UdpPacket("10.0.0.1", "10.0.0.2", std::string(1000, 'a'));
    auto toA = UdpPacket("10.0.0.2", "10.0.0.1", std::string(1000, 'b'));
    std::jthread traffic([&](std::stop_token stopping) {
      while (!stopping.stop_requested()) {
        for (int i = 0; i < 32; ++i) {
          if (!pair.a.tun->Inject(toB) || !pair.b.tun->Inject(toA)) return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    ASSERT_TRUE(pair.b.tun->Take(5s));
    ASSERT_TRUE(pair.a.tun->Take(5s));
    ASSERT_TRUE(pair.b.device.Down());
    ASSERT_TRUE(pair.b.device.Up());
    std::this_thread::sleep_for(50ms);
    pair.a.device.Close();
    pair.b.device.Close();
  }
}

TEST(Device, WorksOverAnIpv6Endpoint) {
  Pair pair({}, {}, "[::1]");
  auto out = UdpPacket("10.0.0.1", "10.0.0.2", "over IPv6 outside");
  ASSERT_TRUE(pair.a.tun->Inject(out));
  auto arrived = pair.b.tun->Take(5s);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(*arrived, out);
  EXPECT_EQ(ValueOf(pair.b.Get(), "endpoint"), "[::1]:" + std::to_string(pair.a.Port()));
}

TEST(Device, BadDatagramsAreDroppedWithoutHarm) {
  Pair pair;
  auto recording = std::make_shared<RecordingBind>();
  // a again, on a bind that records what it sends.
  auto tun = std::make_shared<MemoryTun>();
  Device a(tun, recording, {});
  ASSERT_TRUE(a.IpcSet(
      "private_key=" + Hex(pair.a.key) + "\npublic_key=" + Hex(PublicKeyOf(pair.b.key)) +
      "\nendpoint=127.0.0.1:" + std::to_string(pair.b.Port()) + "\nallowed_ip=10.0.0.0/24\n"));
  ASSERT_TRUE(a.Up());
  ASSERT_TRUE(tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "genuine")));
  ASSERT_TRUE(pair.b.tun->Take(5s));
  std::vector<std::uint8_t> transport;
  for (const auto& d : recording->Sent()) {
    if (d.size() > kKeepaliveSize && d[0] == 4) transport = d;
  }
  ASSERT_FALSE(transport.empty());
  auto rxBefore = ValueOf(pair.b.Get(), "rx_bytes");
  auto endpointBefore = ValueOf(pair.b.Get(), "endpoint");

  auto random = [](std::size_t n, std::uint8_t type) {
    auto b = base::RandomBytes(n);
    if (n >= 4) b[0] = type, b[1] = b[2] = b[3] = 0;
    return b;
  };
  const std::vector<std::vector<std::uint8_t>> garbage = {
      {},
      {1},
      random(kInitiationSize - 1, 1),  // truncated
      random(kInitiationSize, 1),      // bad mac1
      random(kResponseSize, 2),        // bad mac1
      random(kCookieReplySize, 3),     // for nobody
      random(64, 4),                   // wrong receiver index
      random(64, 9),                   // unknown type
      random(60000, 4),                // oversized and unknown
      transport,                       // a replay, from another address too
  };
  for (const auto& d : garbage) sendRaw(pair.b.Port(), d);
  auto tampered = transport;
  tampered.back() ^= 1;
  sendRaw(pair.b.Port(), tampered);

  EXPECT_FALSE(pair.b.tun->Take(300ms));
  EXPECT_EQ(ValueOf(pair.b.Get(), "rx_bytes"), rxBefore);
  EXPECT_EQ(ValueOf(pair.b.Get(), "endpoint"), endpointBefore);
  ASSERT_TRUE(tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "still fine")));
  auto after = pair.b.tun->Take(5s);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, UdpPacket("10.0.0.1", "10.0.0.2", "still fine"));
}

// A UDP bind whose receives wait while it is held, so that whatever arrives
// meanwhile is handed over in one batch once it is let go.
class GatedBind final : public Bind {
 public:
  base::Result<std::uint16_t> Open(std::uint16_t port) override { return inner_.Open(port); }
  base::Status Close() override {
    Release();
    return inner_.Close();
  }
  base::Result<std::size_t> Receive(std::span<Datagram> batch) override {
    {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.wait(lock, [&] { return !held_; });
      --waiting_;
    }
    return inner_.Receive(batch);
  }
  base::Status Send(std::span<const Datagram> batch) override { return inner_.Send(batch); }
  base::Status SetMark(std::uint32_t mark) override { return inner_.SetMark(mark); }
  std::size_t BatchSize() const override { return inner_.BatchSize(); }

  // Returns once the device's receiving thread waits at the gate: a stray
  // byte sent to `port` brings it back from the receive it is in.
  void Hold(std::uint16_t port) {
    {
      std::lock_guard lock(mu_);
      held_ = true;
    }
    const std::uint8_t stray[1] = {0xff};
    while (!Eventually(
        [&] {
          std::lock_guard lock(mu_);
          return waiting_ > 0;
        },
        50ms)) {
      sendRaw(port, stray);
    }
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  UdpBind inner_;
  std::mutex mu_;  // guards held_ and waiting_
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
};

// Messages of one peer that arrive together are taken in as a run: each is
// still routed on its own, and the rest keep their order.
TEST(Device, ARunOfMessagesFromOnePeerIsRoutedPerPacketAndKeepsItsOrder) {
  auto gate = std::make_shared<GatedBind>();
  testing::TestPair pair(gate);
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "hello")));
  ASSERT_TRUE(pair.b.tun->Take(5s));
  ASSERT_TRUE(pair.b.tun->Inject(UdpPacket("10.0.0.2", "10.0.0.1", "settled")));
  ASSERT_TRUE(pair.a.tun->Take(5s));

  gate->Hold(pair.a.Port());
  auto txBefore = ValueOf(*pair.b.device.IpcGet(), "tx_bytes");
  const std::pair<const char*, const char*> packets[] = {
      {"10.0.0.2", "one"}, {"192.168.7.7", "spoofed"}, {"10.0.0.2", "two"}, {"10.0.0.2", "three"}};
  for (const auto& [source, text] : packets) {
    ASSERT_TRUE(pair.b.tun->Inject(UdpPacket(source, "10.0.0.1", text)));
  }
  // b has sealed and sent all four once its counter has moved four times.
  ASSERT_TRUE(Eventually([&] {
    return std::stoull(ValueOf(*pair.b.device.IpcGet(), "tx_bytes")) >=
           std::stoull(txBefore) + 4 * kTransportHeaderSize;
  }));
  std::this_thread::sleep_for(50ms);  // on loopback, sent is as good as queued
  gate->Release();

  for (const char* text : {"one", "two", "three"}) {
    auto got = pair.a.tun->Take(5s);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, UdpPacket("10.0.0.2", "10.0.0.1", text));
  }
  EXPECT_FALSE(pair.a.tun->Take(200ms));
}

TEST(Device, DropsPacketsFromAddressesThePeerDoesNotOwn) {
  Pair pair;
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "first")));
  ASSERT_TRUE(pair.b.tun->Take(5s));
  // a accepts from b only the sources it routes to b (10.0.0.0/24).
  ASSERT_TRUE(pair.b.tun->Inject(UdpPacket("192.168.7.7", "10.0.0.1", "spoofed")));
  ASSERT_TRUE(pair.b.tun->Inject(UdpPacket("10.0.0.2", "10.0.0.1", "genuine")));
  auto got = pair.a.tun->Take(5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, UdpPacket("10.0.0.2", "10.0.0.1", "genuine"));
  EXPECT_FALSE(pair.a.tun->Take(200ms));
}

TEST(Device, PersistentKeepaliveStartsTheHandshakeOnARunningDevice) {
  Pair pair;
  EXPECT_FALSE(pair.a.HasHandshake());
  ASSERT_TRUE(pair.a.device.IpcSet("public_key=" + Hex(PublicKeyOf(pair.b.key)) +
                                   "\nupdate_only=true\npersistent_keepalive_interval=25\n"));
  EXPECT_TRUE(Eventually([&] { return pair.a.HasHandshake(); }));
  EXPECT_EQ(ValueOf(pair.a.Get(), "persistent_keepalive_interval"), "25");
}

TEST(Device, CookieReplyUnderLoadThenRetryWithMac2Succeeds) {
  auto clock = std::make_shared<ManualClock>();
  DeviceOptions loaded;
  loaded.clock = clock;
  loaded.handshakeLoadLimit = 0;  // every handshake counts as "under load"
  loaded.timerTick = 1h;
  DeviceOptions initiator;
  initiator.clock = clock;
  initiator.timerTick = 1h;
  Pair pair(initiator, loaded);

  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "behind a cookie")));
  // The first initiation has no mac2, so b answers with a cookie only.
  EXPECT_FALSE(pair.b.tun->Take(300ms));
  EXPECT_FALSE(pair.a.HasHandshake());

  clock->Advance(kRekeyTimeout + kMaxJitter + 1ms);
  pair.a.device.RunTimers();
  EXPECT_TRUE(Eventually([&] { return pair.a.HasHandshake(); }));
  auto arrived = pair.b.tun->Take(5s);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(*arrived, UdpPacket("10.0.0.1", "10.0.0.2", "behind a cookie"));
}

TEST(Device, RekeysAfterTimeWhenSending) {
  auto clock = std::make_shared<ManualClock>();
  DeviceOptions options;
  options.clock = clock;
  options.timerTick = 1h;
  Pair pair(options, options);
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "one")));
  ASSERT_TRUE(pair.b.tun->Take(5s));
  auto first = ValueOf(pair.a.Get(), "last_handshake_time_sec");

  clock->Advance(kRekeyAfterTime + 1s);
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "two")));
  ASSERT_TRUE(pair.b.tun->Take(5s));  // still sent on the old session
  EXPECT_TRUE(
      Eventually([&] { return ValueOf(pair.a.Get(), "last_handshake_time_sec") != first; }));
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "three")));
  auto three = pair.b.tun->Take(5s);
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, UdpPacket("10.0.0.1", "10.0.0.2", "three"));
}

TEST(Device, SessionsExpireAfterRejectTimeAndANewHandshakeFollows) {
  auto clock = std::make_shared<ManualClock>();
  DeviceOptions options;
  options.clock = clock;
  options.timerTick = 1h;
  Pair pair(options, options);
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "one")));
  ASSERT_TRUE(pair.b.tun->Take(5s));
  auto first = ValueOf(pair.a.Get(), "last_handshake_time_sec");

  clock->Advance(3 * kRejectAfterTime + 1s);
  pair.a.device.RunTimers();  // zeroes the keys
  pair.b.device.RunTimers();
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "after")));
  auto after = pair.b.tun->Take(5s);
  ASSERT_TRUE(after);
  EXPECT_NE(ValueOf(pair.a.Get(), "last_handshake_time_sec"), first);
}

TEST(Device, BindUpdateKeepsTheSessionWorking) {
  Pair pair;
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "before")));
  ASSERT_TRUE(pair.b.tun->Take(5s));
  ASSERT_TRUE(pair.a.device.BindUpdate());
  pair.a.device.SendKeepalivesToPeersWithCurrentKeypair();
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "after")));
  EXPECT_TRUE(pair.b.tun->Take(5s));
  ASSERT_TRUE(pair.b.tun->Inject(UdpPacket("10.0.0.2", "10.0.0.1", "reply")));
  EXPECT_TRUE(pair.a.tun->Take(5s));
}

TEST(Device, WithRoamingDisabledTheEndpointStaysWhereItWasSet) {
  Pair pair;
  pair.b.device.DisableRoaming();
  ASSERT_TRUE(pair.b.device.IpcSet("public_key=" + Hex(PublicKeyOf(pair.a.key)) +
                                   "\nendpoint=127.0.0.1:9\n"));
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "from elsewhere")));
  ASSERT_TRUE(pair.b.tun->Take(5s));
  EXPECT_EQ(ValueOf(pair.b.Get(), "endpoint"), "127.0.0.1:9");
}

TEST(Device, ReplacePeersDropsSessionsAndCounters) {
  Pair pair;
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "one")));
  ASSERT_TRUE(pair.b.tun->Take(5s));
  auto bKey = Hex(PublicKeyOf(pair.b.key));
  // b ignores initiations that follow each other within 20 ms (a flood).
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(pair.a.device.IpcSet("replace_peers=true\npublic_key=" + bKey +
                                   "\nendpoint=127.0.0.1:" + std::to_string(pair.b.Port()) +
                                   "\nallowed_ip=10.0.0.0/24\n"));
  auto text = pair.a.Get();
  EXPECT_EQ(ValueOf(text, "last_handshake_time_sec"), "0");
  EXPECT_EQ(ValueOf(text, "tx_bytes"), "0");
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "two")));
  EXPECT_TRUE(pair.b.tun->Take(5s));
}

}  // namespace
}  // namespace orvane::wireguard
