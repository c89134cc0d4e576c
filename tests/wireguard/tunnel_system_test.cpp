// The tunnel wrapper and throw-away in-memory devices against a real
// wireguard-go node, whose side answers ICMP and (with dnsmasq) DNS.

#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "netlab.h"
#include "wg/tunnel.h"
#include "wireguard/device.h"
#include "wireguard/linux_tun.h"
#include "wireguard/memory_tun.h"
#include "wireguard/udp_bind.h"

namespace orvane::netlab {
namespace {

using namespace std::chrono_literals;

wireguard::Key fromBase64(const std::string& text) {
  auto bytes = *base::Base64Decode(text);
  wireguard::Key key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// wireguard-go in namespace b on 10.100.0.2, listening on 10.99.0.2:51820.
class GoNode {
 public:
  explicit GoNode(const TwoHosts& hosts) : ns_(hosts.b.name()), ifname_(Unique("own")) {
    keys_ = GenerateKeys();
    daemon_ = std::make_unique<Daemon>(
        std::vector<std::string>{"ip", "netns", "exec", ns_, "wireguard-go", "-f", ifname_},
        std::vector<std::string>{"LOG_LEVEL=error"});
    EXPECT_TRUE(WaitFor(
        [&] { return std::filesystem::exists("/var/run/wireguard/" + ifname_ + ".sock"); }, 5s));
    SecretFile key(keys_.privateKey);
    MustIn(ns_, "wg", {"set", ifname_, "private-key", key.path(), "listen-port", "51820"});
    MustIn(ns_, "ip", {"addr", "add", "10.100.0.2/24", "dev", ifname_});
    MustIn(ns_, "ip", {"link", "set", ifname_, "up"});
  }

  void Admit(const wireguard::Key& clientPrivate, const std::string& allowed) {
    auto pub = base::Base64Encode(wireguard::PublicKeyOf(clientPrivate));
    MustIn(ns_, "wg", {"set", ifname_, "peer", pub, "allowed-ips", allowed});
  }
  void Set(std::vector<std::string> args) {
    args.insert(args.begin(), {"set", ifname_});
    MustIn(ns_, "wg", args);
  }
  wireguard::Key PublicKey() const { return fromBase64(keys_.publicKey); }
  const std::string& ns() const { return ns_; }

 private:
  std::string ns_;
  std::string ifname_;
  WgKeys keys_;
  std::unique_ptr<Daemon> daemon_;
};

std::unique_ptr<Daemon> startDnsmasq(const std::string& ns, std::vector<std::string> extra) {
  std::vector<std::string> argv = {"ip",
                                   "netns",
                                   "exec",
                                   ns,
                                   "dnsmasq",
                                   "--keep-in-foreground",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--bind-interfaces",
                                   "--listen-address=10.100.0.2",
                                   "--pid-file=/tmp/" + Unique("dnsmasq") + ".pid",
                                   "--user=root",
                                   "--conf-file=/dev/null"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto d = std::make_unique<Daemon>(argv);
  std::this_thread::sleep_for(300ms);  // dnsmasq binds its socket before answering
  return d;
}

TEST(TunnelSystem, ProbeThroughARealHandshake) {
  TwoHosts hosts;
  GoNode node(hosts);
  auto key = wireguard::GeneratePrivateKey();
  node.Admit(key, "10.100.0.1/32");

  InNamespace(hosts.a.name(), [&] {
    auto tun = wireguard::LinuxTun::Create(Unique("owt"), 1420);
    ASSERT_TRUE(tun) << tun.error().text();
    std::string ifname = (*tun)->Name();
    Must("ip", {"addr", "add", "10.100.0.1/24", "dev", ifname});
    Must("ip", {"link", "set", ifname, "up"});

    wg::UpConfig config;
    config.PrivateKey = key;
    config.NodePublicKey = node.PublicKey();
    config.Endpoint = "10.99.0.2:51820";
    config.KeepaliveSec = 25;
    config.NoRoaming = true;
    auto started = std::chrono::system_clock::now();
    auto tunnel = wg::Tunnel::Up(*tun, {}, config);
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    ASSERT_TRUE((*tunnel)->WaitHandshake(base::Context::background().withTimeout(5s), started));

    auto probe = [&](const std::string& dns) {
      return (*tunnel)->Probe(base::Context::background(), "10.100.0.1", dns, 2s);
    };
    {
      auto dnsmasq = startDnsmasq(node.ns(), {"--address=/example.com/192.0.2.7"});
      EXPECT_EQ(probe("10.100.0.2"), 0);
    }
    {
      // No upstream: dnsmasq answers with an error code, which still counts.
      auto dnsmasq = startDnsmasq(node.ns(), {});
      EXPECT_EQ(probe("10.100.0.2"), 0);
    }
    EXPECT_EQ(probe("10.100.0.2"), 2);  // the node's host answers echo, nobody DNS
    EXPECT_EQ(probe("10.100.0.9"), 1);  // nobody there at all

    // The host still gets ordinary traffic through the tap.
    EXPECT_TRUE(TryIn(hosts.a.name(), "ping", {"-c", "1", "-W", "2", "10.100.0.2"}));
    auto stats = (*tunnel)->Stats();
    EXPECT_GT(stats.RxBytes, 0u);
    EXPECT_GT(stats.TxBytes, 0u);
    (*tunnel)->Close();
    EXPECT_FALSE(TryIn(hosts.a.name(), "ip", {"link", "show", ifname}));
  });
}

// A device on an in-memory TUN with a bind of its own, as a knock makes
// one: it reaches a handshake, and with roaming disabled keeps its
// endpoint when the node moves.
TEST(TunnelSystem, InMemoryDevicesHandshakeAndRoamOnlyWhenAllowed) {
  TwoHosts hosts;
  GoNode node(hosts);
  auto fixedKey = wireguard::GeneratePrivateKey();
  auto roamingKey = wireguard::GeneratePrivateKey();
  node.Admit(fixedKey, "10.100.0.11/32");
  node.Admit(roamingKey, "10.100.0.12/32");

  InNamespace(hosts.a.name(), [&] {
    auto makeDevice = [&](const wireguard::Key& key, bool noRoaming) {
      auto dev = std::make_unique<wireguard::Device>(std::make_shared<wireguard::MemoryTun>(),
                                                     std::make_shared<wireguard::UdpBind>(),
                                                     logx::Logger());
      if (noRoaming) dev->DisableRoaming();
      auto peer = "public_key=" + base::HexEncode(node.PublicKey()) + "\n";
      EXPECT_TRUE(dev->IpcSet("private_key=" + base::HexEncode(key) + "\n" + peer +
                              "endpoint=10.99.0.2:51820\nallowed_ip=0.0.0.0/0\n"));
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
    node.Set({"listen-port", "51822"});
    for (const auto& k : {fixedKey, roamingKey}) {
      node.Set(
          {"peer", base::Base64Encode(wireguard::PublicKeyOf(k)), "persistent-keepalive", "1"});
    }
    EXPECT_TRUE(WaitFor(
        [&] { return roaming->IpcGet()->find("endpoint=10.99.0.2:51822\n") != std::string::npos; },
        5s));
    EXPECT_NE(fixed->IpcGet()->find("endpoint=10.99.0.2:51820\n"), std::string::npos);
  });
}

}  // namespace
}  // namespace orvane::netlab
