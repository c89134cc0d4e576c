// The tunnel wrapper and throw-away in-memory devices in the lab's client
// namespace against a lab node's wireguard-go, whose side answers ICMP and
// (its dnsmasq) DNS.

#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "lab.h"
#include "netlab.h"
#include "wg/tunnel.h"
#include "wireguard/device.h"
#include "wireguard/linux_tun.h"
#include "wireguard/memory_tun.h"
#include "wireguard/udp_bind.h"

namespace orvane::netlab {
namespace {

using namespace std::chrono_literals;
using lab::Lab;

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("mgtun"));

Lab& theLab() { return lab::LabEnvironment::Get(); }

wireguard::Key fromBase64(const std::string& text) {
  auto bytes = *base::Base64Decode(text);
  wireguard::Key key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::string publicKeyText(const wireguard::Key& privateKey) {
  return base::Base64Encode(wireguard::PublicKeyOf(privateKey));
}

// A lab node with a single UDP port, as each test finds it; the peers a
// test admits and a moved listening port are undone after it, so the next
// test finds the node as the lab made it.
class TunnelSystem : public ::testing::Test {
 protected:
  TunnelSystem() : node_(theLab().node("de-ber-1")) {}
  ~TunnelSystem() override {
    for (const auto& key : admitted_)
      (void)theLab().NodeWg(node_.name, {"set", "wg0", "peer", key, "remove"});
    (void)theLab().NodeWg(node_.name,
                          {"set", "wg0", "listen-port", std::to_string(node_.udpPorts.front())});
  }

  void Admit(const wireguard::Key& clientPrivate, const std::string& allowed) {
    admitted_.push_back(publicKeyText(clientPrivate));
    NodeWg({"set", "wg0", "peer", admitted_.back(), "allowed-ips", allowed});
  }
  void NodeWg(std::vector<std::string> args) {
    auto out = theLab().NodeWg(node_.name, std::move(args));
    EXPECT_TRUE(out) << (out ? "" : out.error().text());
  }
  std::string Endpoint(int port) const { return node_.ipv4 + ":" + std::to_string(port); }
  void InClient(const std::function<void()>& fn) { Lab::InNamespace(theLab().client().netns, fn); }

  const lab::Node& node_;
  std::vector<std::string> admitted_;
};

// A resolver of the test's own on the node's outside address, with no
// upstream: it answers every name with an error code.
std::unique_ptr<Daemon> startResolverWithoutUpstream(const lab::Node& node) {
  auto d = std::make_unique<Daemon>(std::vector<std::string>{
      "ip", "netns", "exec", node.netns, "dnsmasq", "--keep-in-foreground", "--no-resolv",
      "--no-hosts", "--bind-interfaces", "--listen-address=" + node.ipv4,
      "--pid-file=" + theLab().runDir() + "/test-resolver.pid", "--user=root",
      "--conf-file=/dev/null"});
  EXPECT_TRUE(WaitFor(
      [&] {
        return !MustIn(node.netns, "ss", {"-Hlnu", "src " + node.ipv4 + ":53"}).empty();
      },
      5s));
  return d;
}

TEST_F(TunnelSystem, ProbeThroughARealHandshake) {
  const std::string clientTunnel = "10.99.1.211";
  auto key = wireguard::GeneratePrivateKey();
  Admit(key, clientTunnel + "/32");

  InClient([&] {
    auto tun = wireguard::LinuxTun::Create(Unique("mgt"), 1420);
    ASSERT_TRUE(tun) << tun.error().text();
    std::string ifname = (*tun)->Name();
    Must("ip", {"addr", "add", clientTunnel + "/16", "dev", ifname});
    Must("ip", {"link", "set", ifname, "up"});

    wg::UpConfig config;
    config.PrivateKey = key;
    config.NodePublicKey = fromBase64(node_.publicKey);
    config.Endpoint = Endpoint(node_.udpPorts.front());
    config.KeepaliveSec = 25;
    config.NoRoaming = true;
    auto started = std::chrono::system_clock::now();
    auto tunnel = wg::Tunnel::Up(*tun, {}, config);
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    ASSERT_TRUE((*tunnel)->WaitHandshake(base::Context::background().withTimeout(5s), started));

    auto probe = [&](const std::string& dns) {
      return (*tunnel)->Probe(base::Context::background(), clientTunnel, dns, 2s);
    };
    // The node's own resolver, which asks the web host.
    EXPECT_EQ(probe(theLab().tunnelAddress()), 0);
    {
      // No upstream: an answer with an error code still counts.
      auto resolver = startResolverWithoutUpstream(node_);
      EXPECT_EQ(probe(node_.ipv4), 0);
    }
    EXPECT_EQ(probe(node_.ipv4), 2);   // the node's host answers echo, nobody DNS
    EXPECT_EQ(probe("10.99.0.9"), 1);  // nobody there at all

    // The host still gets ordinary traffic through the tap.
    EXPECT_TRUE(
        TryIn(theLab().client().netns, "ping", {"-c", "1", "-W", "2", theLab().tunnelAddress()}));
    auto stats = (*tunnel)->Stats();
    EXPECT_GT(stats.RxBytes, 0u);
    EXPECT_GT(stats.TxBytes, 0u);
    (*tunnel)->Close();
    EXPECT_FALSE(TryIn(theLab().client().netns, "ip", {"link", "show", ifname}));
  });
}

// A device on an in-memory TUN with a bind of its own, as a knock makes
// one: it reaches a handshake, and with roaming disabled keeps its
// endpoint when the node moves.
TEST_F(TunnelSystem, InMemoryDevicesHandshakeAndRoamOnlyWhenAllowed) {
  auto fixedKey = wireguard::GeneratePrivateKey();
  auto roamingKey = wireguard::GeneratePrivateKey();
  Admit(fixedKey, "10.99.1.212/32");
  Admit(roamingKey, "10.99.1.213/32");
  const int port = node_.udpPorts.front(), movedPort = port + 2;

  InClient([&] {
    auto makeDevice = [&](const wireguard::Key& key, bool noRoaming) {
      auto dev = std::make_unique<wireguard::Device>(std::make_shared<wireguard::MemoryTun>(),
                                                     std::make_shared<wireguard::UdpBind>(),
                                                     logx::Logger());
      if (noRoaming) dev->DisableRoaming();
      auto peer = "public_key=" + base::HexEncode(fromBase64(node_.publicKey)) + "\n";
      EXPECT_TRUE(dev->IpcSet("private_key=" + base::HexEncode(key) + "\n" + peer +
                              "endpoint=" + Endpoint(port) + "\nallowed_ip=0.0.0.0/0\n"));
      EXPECT_TRUE(dev->Up());
      EXPECT_TRUE(dev->IpcSet(peer + "update_only=true\npersistent_keepalive_interval=25\n"));
      return dev;
    };
    auto fixed = makeDevice(fixedKey, true);
    auto roaming = makeDevice(roamingKey, false);
    auto handshook = [](wireguard::Device& d) {
      return d.IpcGet()->find("last_handshake_time_sec=0\n") == std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return handshook(*fixed) && handshook(*roaming); }, 2s));

    // The node moves to another port and keeps talking from there.
    NodeWg({"set", "wg0", "listen-port", std::to_string(movedPort)});
    for (const auto& key : admitted_)
      NodeWg({"set", "wg0", "peer", key, "persistent-keepalive", "1"});
    EXPECT_TRUE(WaitFor(
        [&] {
          return roaming->IpcGet()->find("endpoint=" + Endpoint(movedPort) + "\n") !=
                 std::string::npos;
        },
        5s));
    EXPECT_NE(fixed->IpcGet()->find("endpoint=" + Endpoint(port) + "\n"), std::string::npos);
  });
}

}  // namespace
}  // namespace orvane::netlab
