// orvane-wg against wireguard-go (and against itself) on the lab's network:
// one end in the lab's client namespace, the other a lab node's own
// WireGuard, each configured only through the `wg` tool. The client's end
// starts every exchange. Which pairings run depends on what the lab's nodes
// run (labctl's LAB_WG, also read by this program): wireguard-go nodes meet
// orvane-wg; orvane-wg nodes meet wireguard-go and orvane-wg. ctest runs the
// program once for each.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "lab.h"
#include "netlab.h"

namespace orvane::netlab {
namespace {

using namespace std::chrono_literals;
using lab::Lab;

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("mgwg"));

Lab& theLab() { return lab::LabEnvironment::Get(); }

enum class Impl { kOrvane, kWireguardGo };

Impl nodeImpl() {
  const char* wg = std::getenv("LAB_WG");
  return wg != nullptr && std::string(wg) == "orvane-wg" ? Impl::kOrvane : Impl::kWireguardGo;
}

// Tunnel addresses: the node's side, and the client's inside the lab API's
// pool (which grants none here).
constexpr const char* kClientTunnel4 = "10.99.1.201";
constexpr const char* kClientTunnel6 = "fd64::c9";
constexpr const char* kNodeTunnel6 = "fd64::1";

// The value `wg show IF FIELD` prints for one peer; "" for none.
std::string peerField(const std::string& shown, const std::string& peerKey) {
  auto at = shown.find(peerKey + "\t");
  if (at == std::string::npos) return "";
  auto value = at + peerKey.size() + 1;
  return shown.substr(value, shown.find('\n', value) - value);
}

// Our side of a pairing: the daemon on interface wg0 in the lab's client
// namespace, with a /var/run/wireguard of its own (lab/bin/node-exec).
class ClientEnd {
 public:
  explicit ClientEnd(Impl impl) : keys_(GenerateKeys()) {
    char dir[] = "/tmp/orvane-interop-XXXXXX";
    dir_ = ::mkdtemp(dir);
    std::string program = impl == Impl::kOrvane ? ORVANE_WG_PATH : "/usr/bin/wireguard-go";
    daemon_ = std::make_unique<Daemon>(
        std::vector<std::string>{"ip", "netns", "exec", ns(), LAB_DIR "/bin/node-exec", dir_,
                                 program, "-f", "wg0"},
        std::vector<std::string>{"LOG_LEVEL=error"});
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(socket()); }, 5s))
        << "no socket for " << program;
  }
  ~ClientEnd() {
    daemon_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Configure(const lab::Node& node) {
    Must("ip",
         {"netns", "exec", ns(), LAB_DIR "/bin/node-exec", dir_, "wg", "set", "wg0", "private-key",
          "/dev/stdin", "listen-port", "51820", "peer", node.publicKey, "allowed-ips",
          "10.99.0.0/16,fd64::/64", "endpoint",
          node.ipv4 + ":" + std::to_string(node.udpPorts.front())},
         keys_.privateKey);
    MustIn(ns(), "ip", {"addr", "add", std::string(kClientTunnel4) + "/16", "dev", "wg0"});
    MustIn(ns(), "ip",
           {"-6", "addr", "add", std::string(kClientTunnel6) + "/64", "dev", "wg0", "nodad"});
    MustIn(ns(), "ip", {"link", "set", "wg0", "up"});
  }

  std::string Wg(std::vector<std::string> args) {
    args.insert(args.begin(), {"netns", "exec", ns(), LAB_DIR "/bin/node-exec", dir_, "wg"});
    return Must("ip", args);
  }

  bool Ping(const std::string& address) {
    return WaitFor([&] { return TryIn(ns(), "ping", {"-c", "1", "-W", "1", address}); }, 10s);
  }

  // The node's latest handshake in Unix seconds, 0 for none.
  long Handshake(const std::string& nodeKey) {
    auto value = peerField(Wg({"show", "wg0", "latest-handshakes"}), nodeKey);
    return value.empty() ? 0 : std::stol(value);
  }

  std::string socket() const { return dir_ + "/wg0.sock"; }
  static const std::string& ns() { return theLab().client().netns; }
  const WgKeys& keys() const { return keys_; }
  int Stop() { return daemon_->Stop(); }

 private:
  WgKeys keys_;
  std::string dir_;
  std::unique_ptr<Daemon> daemon_;
};

// The node's side: our client as a peer of its wg0, and an IPv6 address on
// wg0 for the test; both go again with the object, so the next test meets
// the node as the lab made it.
class NodeEnd {
 public:
  NodeEnd(const lab::Node& node, const WgKeys& client) : node_(node), clientKey_(client.publicKey) {
    Wg({"set", "wg0", "peer", clientKey_, "allowed-ips",
        std::string(kClientTunnel4) + "/32," + kClientTunnel6 + "/128"});
    MustIn(node_.netns, "ip",
           {"-6", "addr", "add", std::string(kNodeTunnel6) + "/64", "dev", "wg0", "nodad"});
  }
  ~NodeEnd() {
    (void)theLab().Exec(node_.netns, "ip",
                        {"-6", "addr", "del", std::string(kNodeTunnel6) + "/64", "dev", "wg0"});
    (void)theLab().NodeWg(node_.name, {"set", "wg0", "peer", clientKey_, "remove"});
  }

  std::string Wg(std::vector<std::string> args) {
    auto out = theLab().NodeWg(node_.name, std::move(args));
    EXPECT_TRUE(out) << (out ? "" : out.error().text());
    return out.value_or("");
  }
  long Handshake() {
    auto value = peerField(Wg({"show", "wg0", "latest-handshakes"}), clientKey_);
    return value.empty() ? 0 : std::stol(value);
  }
  std::string ClientEndpoint() { return peerField(Wg({"show", "wg0", "endpoints"}), clientKey_); }

 private:
  const lab::Node& node_;
  std::string clientKey_;
};

// Sends `size` bytes of a known pattern over TCP from namespace `from` to
// `address`:5001 in namespace `to` and returns whether every byte arrived in
// order.
bool TransferIntact(const std::string& from, const std::string& to, const std::string& address,
                    std::size_t size) {
  auto pattern = [](std::size_t i) { return static_cast<char>((i * 2654435761u) >> 13); };
  std::atomic<bool> listening{false};
  bool intact = false;
  std::thread server([&] {
    Lab::InNamespace(to, [&] {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(5001);
      ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(s, 1);
      listening = true;
      int c = ::accept(s, nullptr, nullptr);
      std::size_t got = 0;
      bool same = true;
      char buf[65536];
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
        for (ssize_t i = 0; i < n; ++i) same = same && buf[i] == pattern(got + i);
        got += n;
      }
      intact = same && got == size;
      ::close(c);
      ::close(s);
    });
  });
  WaitFor([&] { return listening.load(); }, 5s);
  Lab::InNamespace(from, [&] {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5001);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return;
    }
    std::vector<char> chunk(65536);
    for (std::size_t sent = 0; sent < size;) {
      std::size_t n = std::min(chunk.size(), size - sent);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern(sent + i);
      ssize_t w = ::send(s, chunk.data(), n, 0);
      if (w <= 0) break;
      sent += w;
    }
    ::close(s);
  });
  server.join();
  return intact;
}

// Sends bursts of UDP datagrams from namespace `from` to `address`:5002 in
// namespace `to`, most of them as UDP segmentation offload sends (40
// datagrams of 1200 bytes in one call), the rest one odd-sized datagram at a
// time; returns whether every datagram that arrived has its bytes intact
// and most arrived. UDP may lose some to a full queue on a loaded machine
// (wireguard-go's socket buffer, above all), never to damage.
bool UdpBurstIntact(const std::string& from, const std::string& to, const std::string& address) {
  constexpr int kBursts = 8, kPerBurst = 40, kSegment = 1200, kSingles = 20;
  constexpr int kTotal = kBursts * kPerBurst + kSingles;
  auto fill = [](std::uint8_t* p, std::size_t size, std::uint32_t number) {
    std::memcpy(p, &number, 4);
    for (std::size_t i = 4; i < size; ++i) p[i] = static_cast<std::uint8_t>(number * 7 + i * 13);
  };
  auto singleSize = [](std::uint32_t number) { return 101 + 37 * (number % 29); };
  std::atomic<bool> listening{false};
  int intact = 0, damaged = 0;
  std::thread server([&] {
    Lab::InNamespace(to, [&] {
      int s = ::socket(AF_INET, SOCK_DGRAM, 0);
      int big = 8 << 20;
      ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
      timeval wait{3, 0};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(5002);
      ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      listening = true;
      std::vector<std::uint8_t> got(65536), want(65536);
      ssize_t n;
      while (intact + damaged < kTotal && (n = ::recv(s, got.data(), got.size(), 0)) >= 4) {
        std::uint32_t number;
        std::memcpy(&number, got.data(), 4);
        std::size_t size = number < kBursts * kPerBurst ? kSegment : singleSize(number);
        fill(want.data(), size, number);
        bool same =
            static_cast<std::size_t>(n) == size && std::memcmp(got.data(), want.data(), size) == 0;
        (same ? intact : damaged)++;
      }
      ::close(s);
    });
  });
  WaitFor([&] { return listening.load(); }, 5s);
  Lab::InNamespace(from, [&] {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5002);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::vector<std::uint8_t> burst(kPerBurst * kSegment);
    for (std::uint32_t b = 0; b < kBursts; ++b) {
      for (std::uint32_t k = 0; k < kPerBurst; ++k) {
        fill(burst.data() + k * kSegment, kSegment, b * kPerBurst + k);
      }
      int segment = kSegment;
      ::setsockopt(s, IPPROTO_UDP, UDP_SEGMENT, &segment, sizeof segment);
      ::send(s, burst.data(), burst.size(), 0);
      std::this_thread::sleep_for(10ms);  // paced, so queues on the way rarely overflow
    }
    int none = 0;
    ::setsockopt(s, IPPROTO_UDP, UDP_SEGMENT, &none, sizeof none);
    std::vector<std::uint8_t> single(2000);
    for (std::uint32_t number = kBursts * kPerBurst; number < kTotal; ++number) {
      fill(single.data(), singleSize(number), number);
      ::send(s, single.data(), singleSize(number), 0);
    }
    ::close(s);
  });
  server.join();
  EXPECT_EQ(damaged, 0);
  EXPECT_GT(intact, kTotal / 2);
  return damaged == 0 && intact > kTotal / 2;
}

struct Pairing {
  const char* name;
  Impl client;
  Impl node;
  const char* nodeId;  // a node of the lab with a single UDP port
};

class Interop : public ::testing::TestWithParam<Pairing> {};

TEST_P(Interop, HandshakeTrafficRekeyAndEndpoints) {
  const lab::Node& node = theLab().node(GetParam().nodeId);
  const std::string& clientNs = ClientEnd::ns();
  ClientEnd a(GetParam().client);
  NodeEnd b(node, a.keys());
  a.Configure(node);
  const std::string nodeTunnel4 = theLab().tunnelAddress();

  ASSERT_TRUE(a.Ping(nodeTunnel4));
  EXPECT_NE(a.Handshake(node.publicKey), 0);
  EXPECT_NE(b.Handshake(), 0);
  EXPECT_TRUE(TryIn(node.netns, "ping", {"-c", "1", "-W", "2", kClientTunnel4}));
  EXPECT_TRUE(a.Ping(kNodeTunnel6));
  EXPECT_TRUE(TransferIntact(clientNs, node.netns, nodeTunnel4, 8 << 20));
  EXPECT_TRUE(TransferIntact(node.netns, clientNs, kClientTunnel4, 2 << 20));
  EXPECT_TRUE(UdpBurstIntact(clientNs, node.netns, nodeTunnel4));
  EXPECT_TRUE(UdpBurstIntact(node.netns, clientNs, kClientTunnel4));

  // A forced new handshake: the client forgets the node and learns it again.
  const std::string endpoint4 = node.ipv4 + ":" + std::to_string(node.udpPorts.front());
  long before = a.Handshake(node.publicKey);
  std::this_thread::sleep_for(1100ms);  // handshake times have whole seconds
  a.Wg({"set", "wg0", "peer", node.publicKey, "remove"});
  a.Wg({"set", "wg0", "peer", node.publicKey, "endpoint", endpoint4, "allowed-ips",
        "10.99.0.0/16,fd64::/64"});
  ASSERT_TRUE(a.Ping(nodeTunnel4));
  EXPECT_GT(a.Handshake(node.publicKey), before);

  // An endpoint change on the client's side: the node's IPv6 address.
  const std::string endpoint6 = "[" + node.ipv6 + "]:" + std::to_string(node.udpPorts.front());
  a.Wg({"set", "wg0", "peer", node.publicKey, "endpoint", endpoint6});
  EXPECT_TRUE(a.Ping(nodeTunnel4));
  EXPECT_EQ(peerField(a.Wg({"show", "wg0", "endpoints"}), node.publicKey), endpoint6);

  // Roaming: the client moves to another port, and the node follows it.
  a.Wg({"set", "wg0", "listen-port", "51821"});
  EXPECT_TRUE(a.Ping(nodeTunnel4));
  const std::string moved = "[" + theLab().client().ipv6 + "]:51821";
  EXPECT_TRUE(WaitFor([&] { return b.ClientEndpoint() == moved; }, 5s)) << b.ClientEndpoint();

  // A clean exit removes the socket and the interface.
  std::string socket = a.socket();
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(TryIn(clientNs, "ip", {"link", "show", "wg0"}));
}

// The pairings whose node side is what the lab's nodes run.
std::vector<Pairing> pairingsForThisLab() {
  const Pairing all[] = {
      {"orvane_to_wireguard_go", Impl::kOrvane, Impl::kWireguardGo, "de-ber-1"},
      {"wireguard_go_to_orvane", Impl::kWireguardGo, Impl::kOrvane, "de-ber-1"},
      {"orvane_to_orvane", Impl::kOrvane, Impl::kOrvane, "nl-ams-1"},
  };
  std::vector<Pairing> out;
  for (const auto& p : all) {
    if (p.node == nodeImpl()) out.push_back(p);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Pairs, Interop, ::testing::ValuesIn(pairingsForThisLab()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::netlab
