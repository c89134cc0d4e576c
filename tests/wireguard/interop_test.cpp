// orvane-wg against wireguard-go (and against itself), each end in its own
// network namespace and configured only through the `wg` tool.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "netlab.h"

namespace orvane::netlab {
namespace {

using namespace std::chrono_literals;

enum class Impl { kOrvane, kWireguardGo };

// One WireGuard end: the daemon on interface `ifname` in namespace `ns`.
class End {
 public:
  End(Impl impl, std::string ns, std::string tunnelV4, std::string tunnelV6)
      : ns_(std::move(ns)),
        ifname_(Unique("owg")),
        v4_(std::move(tunnelV4)),
        v6_(std::move(tunnelV6)),
        keys_(GenerateKeys()) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns_};
    if (impl == Impl::kOrvane) {
      argv.insert(argv.end(), {ORVANE_WG_PATH, "-f", ifname_});
    } else {
      argv.insert(argv.end(), {"wireguard-go", "-f", ifname_});
    }
    daemon_ = std::make_unique<Daemon>(argv, std::vector<std::string>{"LOG_LEVEL=error"});
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(socket()); }, 5s))
        << "no socket for " << ifname_;
  }

  void Configure(const End& peer, const std::string& endpoint) {
    SecretFile key(keys_.privateKey);
    std::vector<std::string> args = {
        "set",   ifname_, "private-key",        key.path(),    "listen-port",
        "51820", "peer",  peer.keys_.publicKey, "allowed-ips", "10.100.0.0/24,fd64::/64"};
    if (!endpoint.empty()) args.insert(args.end(), {"endpoint", endpoint});
    MustIn(ns_, "wg", args);
    MustIn(ns_, "ip", {"addr", "add", v4_ + "/24", "dev", ifname_});
    MustIn(ns_, "ip", {"-6", "addr", "add", v6_ + "/64", "dev", ifname_, "nodad"});
    MustIn(ns_, "ip", {"link", "set", ifname_, "up"});
  }

  bool Ping(const std::string& address) {
    return WaitFor([&] { return TryIn(ns_, "ping", {"-c", "1", "-W", "1", address}); }, 10s);
  }

  // The peer's latest handshake in Unix seconds, 0 for none.
  long Handshake() {
    auto out = MustIn(ns_, "wg", {"show", ifname_, "latest-handshakes"});
    auto tab = out.find('\t');
    return tab == std::string::npos ? 0 : std::stol(out.substr(tab + 1));
  }

  std::string PeerEndpoint() {
    auto out = MustIn(ns_, "wg", {"show", ifname_, "endpoints"});
    auto tab = out.find('\t');
    return tab == std::string::npos ? "" : out.substr(tab + 1, out.find('\n') - tab - 1);
  }

  std::string socket() const { return "/var/run/wireguard/" + ifname_ + ".sock"; }
  const std::string& ns() const { return ns_; }
  const std::string& ifname() const { return ifname_; }
  const WgKeys& keys() const { return keys_; }
  int Stop() { return daemon_->Stop(); }

 private:
  std::string ns_;
  std::string ifname_;
  std::string v4_;
  std::string v6_;
  WgKeys keys_;
  std::unique_ptr<Daemon> daemon_;
};

// Sends `size` bytes of a known pattern over TCP from namespace `from` to
// `to`:5001 and returns whether every byte arrived in order.
bool TransferIntact(const std::string& from, const std::string& to, const std::string& address,
                    std::size_t size) {
  auto pattern = [](std::size_t i) { return static_cast<char>((i * 2654435761u) >> 13); };
  std::atomic<bool> listening{false};
  bool intact = false;
  std::thread server([&] {
    InNamespace(to, [&] {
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
  InNamespace(from, [&] {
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
      if (std::size_t(w) < n) continue;
    }
    ::close(s);
  });
  server.join();
  return intact;
}

struct Pairing {
  const char* name;
  Impl a;
  Impl b;
};

class Interop : public ::testing::TestWithParam<Pairing> {};

TEST_P(Interop, HandshakeTrafficRekeyAndEndpoints) {
  TwoHosts hosts;
  End a(GetParam().a, hosts.a.name(), "10.100.0.1", "fd64::1");
  End b(GetParam().b, hosts.b.name(), "10.100.0.2", "fd64::2");
  b.Configure(a, "");
  a.Configure(b, "10.99.0.2:51820");

  ASSERT_TRUE(a.Ping("10.100.0.2"));
  EXPECT_NE(a.Handshake(), 0);
  EXPECT_NE(b.Handshake(), 0);
  EXPECT_TRUE(b.Ping("10.100.0.1"));
  EXPECT_TRUE(a.Ping("fd64::2"));
  EXPECT_TRUE(TransferIntact(hosts.a.name(), hosts.b.name(), "10.100.0.2", 8 << 20));
  EXPECT_TRUE(TransferIntact(hosts.b.name(), hosts.a.name(), "10.100.0.1", 2 << 20));

  // A forced new handshake: a forgets the peer and learns it again.
  long before = a.Handshake();
  std::this_thread::sleep_for(1100ms);  // handshake times have whole seconds
  MustIn(a.ns(), "wg", {"set", a.ifname(), "peer", b.keys().publicKey, "remove"});
  MustIn(a.ns(), "wg",
         {"set", a.ifname(), "peer", b.keys().publicKey, "endpoint", "10.99.0.2:51820",
          "allowed-ips", "10.100.0.0/24,fd64::/64"});
  ASSERT_TRUE(a.Ping("10.100.0.2"));
  EXPECT_GT(a.Handshake(), before);

  // An endpoint change on a's side: b gets a second address.
  MustIn(b.ns(), "ip", {"addr", "add", "10.99.0.3/24", "dev", hosts.vethB});
  MustIn(a.ns(), "wg",
         {"set", a.ifname(), "peer", b.keys().publicKey, "endpoint", "10.99.0.3:51820"});
  EXPECT_TRUE(a.Ping("10.100.0.2"));
  EXPECT_EQ(a.PeerEndpoint(), "10.99.0.3:51820");

  // Roaming: a moves to another port, and b follows it.
  MustIn(a.ns(), "wg", {"set", a.ifname(), "listen-port", "51821"});
  EXPECT_TRUE(a.Ping("10.100.0.2"));
  EXPECT_TRUE(WaitFor([&] { return b.PeerEndpoint() == "10.99.0.1:51821"; }, 5s))
      << b.PeerEndpoint();

  // A clean exit removes the socket and the interface.
  std::string socket = a.socket();
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(TryIn(a.ns(), "ip", {"link", "show", a.ifname()}));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Interop,
    ::testing::Values(Pairing{"orvane_to_wireguard_go", Impl::kOrvane, Impl::kWireguardGo},
                      Pairing{"wireguard_go_to_orvane", Impl::kWireguardGo, Impl::kOrvane},
                      Pairing{"orvane_to_orvane", Impl::kOrvane, Impl::kOrvane}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::netlab
