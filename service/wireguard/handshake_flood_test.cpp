// Handshake floods: a sender that proved its address with a cookie still
// gets only its share of the device's work, and a legitimate peer completes
// its handshake and carries data while another address floods.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "wireguard/device.h"
#include "wireguard/memory_tun.h"
#include "wireguard/test_devices.h"
#include "wireguard/test_packets.h"
#include "wireguard/udp_bind.h"

namespace orvane::wireguard {
namespace {

using namespace std::chrono_literals;
using testing::Hex;
using testing::UdpPacket;
using testing::ValueOf;

// A sender on 127.0.0.2 (the devices under test see everyone else at
// 127.0.0.1) that writes initiations from keys of its choosing and keeps the
// cookie the device hands it, as an attacker able to receive at its
// address would.
class Flooder {
 public:
  explicit Flooder(const Key& responder)
      : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    jar_.SetRemotePublicKey(responder);
    responder_ = responder;
    sockaddr_in self = address(0);
    self.sin_addr.s_addr = htonl(0x7f000002);
    ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&self), sizeof self);
  }

  // An initiation from `sender`, stamped with mac1 and (once a cookie came)
  // mac2.
  InitiationBytes Initiation(const Key& sender, Wall::time_point at) {
    StaticIdentity identity{sender, PublicKeyOf(sender)};
    InitiatorState state;
    auto bytes = Encode(*CreateInitiation(identity, responder_, 7, Timestamp(at), state));
    state.Wipe();
    Stamp(bytes);
    return bytes;
  }
  void Stamp(std::span<std::uint8_t> message) { jar_.Stamp(message, Steady::now()); }

  void SendTo(std::uint16_t port, std::span<const std::uint8_t> datagram) const {
    sockaddr_in to = address(port);
    ::sendto(socket_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
  }

  // Takes the datagrams that come within `limit`: cookie replies go into
  // the jar; returns how many handshake responses came.
  int Collect(std::chrono::milliseconds limit) {
    int responses = 0;
    std::vector<std::uint8_t> datagram(kMaxMessageSize);
    pollfd wait{socket_.get(), POLLIN, 0};
    while (::poll(&wait, 1, static_cast<int>(limit.count())) == 1) {
      auto got = ::recv(socket_.get(), datagram.data(), datagram.size(), 0);
      if (got <= 0) break;
      auto message = std::span(datagram).first(static_cast<std::size_t>(got));
      if (message[0] == static_cast<std::uint8_t>(MessageType::kResponse)) ++responses;
      if (auto reply = DecodeCookieReply(message)) cookies_ += jar_.Consume(*reply, Steady::now());
    }
    return responses;
  }
  int Cookies() const { return cookies_; }

 private:
  static sockaddr_in address(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  base::Fd socket_;
  Key responder_{};
  CookieJar jar_;
  int cookies_ = 0;
};

struct Responder {
  explicit Responder(DeviceOptions options)
      : key(GeneratePrivateKey()),
        tun(std::make_shared<MemoryTun>()),
        bind(std::make_shared<UdpBind>()),
        device(tun, bind, {}, std::move(options)) {
    EXPECT_TRUE(device.IpcSet("private_key=" + Hex(key) + "\n"));
    EXPECT_TRUE(device.Up());
  }
  std::uint16_t Port() { return std::stoi(ValueOf(*device.IpcGet(), "listen_port")); }

  Key key;
  std::shared_ptr<MemoryTun> tun;
  std::shared_ptr<UdpBind> bind;
  Device device;
};

TEST(HandshakeFlood, UnderLoadAnAddressWithACookieGetsFiveAtOnceThenTwentyASecond) {
  auto clock = std::make_shared<ManualClock>();
  Responder b({.clock = clock, .handshakeLoadLimit = 0, .timerTick = 1h});
  // Twelve peers b knows, all behind the one address.
  std::vector<Key> senders(12);
  for (auto& sender : senders) {
    sender = GeneratePrivateKey();
    ASSERT_TRUE(b.device.IpcSet("public_key=" + Hex(PublicKeyOf(sender)) + "\n"));
  }
  Flooder flooder(PublicKeyOf(b.key));

  // Without a cookie the address only earns one.
  flooder.SendTo(b.Port(), flooder.Initiation(senders[0], clock->WallNow()));
  EXPECT_EQ(flooder.Collect(500ms), 0);
  ASSERT_EQ(flooder.Cookies(), 1);

  for (std::size_t i = 0; i < 10; ++i) {
    flooder.SendTo(b.Port(), flooder.Initiation(senders[i], clock->WallNow()));
  }
  EXPECT_EQ(flooder.Collect(500ms), 5);

  clock->Advance(50ms);
  for (std::size_t i = 10; i < 12; ++i) {
    flooder.SendTo(b.Port(), flooder.Initiation(senders[i], clock->WallNow()));
  }
  EXPECT_EQ(flooder.Collect(500ms), 1);
}

TEST(HandshakeFlood, ALegitimatePeerCompletesItsHandshakeAndCarriesDataDuringAFlood) {
  Responder b({});
  testing::TestNode a;
  ASSERT_TRUE(
      b.device.IpcSet("public_key=" + Hex(PublicKeyOf(a.key)) + "\nallowed_ip=10.0.0.1/32\n"));
  ASSERT_TRUE(a.device.IpcSet(
      "private_key=" + Hex(a.key) + "\npublic_key=" + Hex(PublicKeyOf(b.key)) +
      "\nendpoint=127.0.0.1:" + std::to_string(b.Port()) + "\nallowed_ip=10.0.0.0/24\n"));
  ASSERT_TRUE(a.device.Up());

  // Initiations from a key b does not know: each one b works on costs it
  // two Diffie-Hellman computations before it finds the sender unknown.
  // About 20,000 a second, far more than b could answer.
  std::atomic<int> cookies{0};
  // Stops when the test ends, also on a failed assertion.
  std::jthread flood([&, port = b.Port()](std::stop_token stopping) {
    Flooder flooder(PublicKeyOf(b.key));
    auto message = flooder.Initiation(GeneratePrivateKey(), Wall::now());
    while (!stopping.stop_requested()) {
      for (int i = 0; i < 200; ++i) flooder.SendTo(port, message);
      int before = flooder.Cookies();
      flooder.Collect(10ms);
      // A fresh cookie: the following messages carry a valid mac2.
      if (flooder.Cookies() != before) flooder.Stamp(message);
      cookies = flooder.Cookies();
    }
  });

  ASSERT_TRUE(testing::Eventually([&] { return cookies > 0; })) << "the flood never loaded b";
  auto out = UdpPacket("10.0.0.1", "10.0.0.2", "through the flood");
  ASSERT_TRUE(a.tun->Inject(out));
  // b is under load, so a's first initiation earns a cookie, and its retry
  // (after the rekey timeout) carries mac2. Under a sanitizer on a busy
  // machine a retry may also be lost in the flood; a gives up only after
  // 90 s, and the wait leaves room for several retries.
  auto arrived = b.tun->Take(60s);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(*arrived, out);
  auto back = UdpPacket("10.0.0.2", "10.0.0.1", "and back");
  ASSERT_TRUE(b.tun->Inject(back));
  auto returned = a.tun->Take(5s);
  ASSERT_TRUE(returned);
  EXPECT_EQ(*returned, back);
}

}  // namespace
}  // namespace orvane::wireguard
