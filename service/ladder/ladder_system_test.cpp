// Knocks, bridges and rounds against a real WireGuard node (wireguard-go,
// configured with `wg`) and the lab's bridge endpoint in front of it, each
// in network namespaces of the test's own.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "ladder/ladder.h"
#include "netlab.h"
#include "wireguard/udp_bind.h"

namespace orvane::ladder {
namespace {

using namespace std::chrono_literals;
using netlab::Daemon;
using netlab::InNamespace;
using netlab::MustIn;
using netlab::TwoHosts;
using netlab::Unique;

// The node's address in namespace b; WireGuard listens here on kWgPort and the bridge on kTlsPort.
constexpr const char* kNode = "10.99.0.2";
constexpr int kWgPort = 51820;
constexpr int kSilentPort = 51999;  // nothing listens there
constexpr int kTlsPort = 8443;
// Both the bridge (--token) and the client rounds use this token; the tests spoil it to get a 401.
constexpr const char* kToken = "lab-token-1";

// Decodes the base64 text and copies its bytes into a Key in order. The decode result is
// dereferenced directly, so the input must be a valid base64 key like those from
// netlab::GenerateKeys.
Key keyOf(const std::string& base64) {
  auto bytes = *base::Base64Decode(base64);
  Key key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// wireguard-go on 10.99.0.2:51820 in namespace b, and the lab's bridge
// endpoint on 10.99.0.2:8443 relaying to it.
class Node {
 public:
  // The order matters. wireguard-go runs in the foreground (-f) inside namespace b under a fresh
  // interface name. `wg` can configure it only once its control socket exists, so the constructor
  // waits for that first, then sets the key and port and brings the link up.
  explicit Node(const TwoHosts& hosts) : ns_(hosts.b.name()), ifname_(Unique("olg")) {
    keys_ = netlab::GenerateKeys();
    wg_ = std::make_unique<Daemon>(
        std::vector<std::string>{"ip", "netns", "exec", ns_, "wireguard-go", "-f", ifname_},
        std::vector<std::string>{"LOG_LEVEL=error"});
    // Polls for up to 5s. A timeout only records a failure, and the `wg set` below then fails.
    EXPECT_TRUE(netlab::WaitFor(
        [&] { return std::filesystem::exists("/var/run/wireguard/" + ifname_ + ".sock"); }, 5s));
    // `wg set ... private-key` takes a file path, so the key goes into a file that lives until the
    // constructor returns.
    netlab::SecretFile key(keys_.privateKey);
    MustIn(ns_, "wg",
           {"set", ifname_, "private-key", key.path(), "listen-port", std::to_string(kWgPort)});
    MustIn(ns_, "ip", {"link", "set", ifname_, "up"});
  }

  // Adds the client's public key, derived from its private key, as a peer. Each test admits at
  // most one key, so the single allowed IP is never shared.
  void Admit(const Key& clientPrivate) {
    auto pub = base::Base64Encode(wireguard::PublicKeyOf(clientPrivate));
    MustIn(ns_, "wg", {"set", ifname_, "peer", pub, "allowed-ips", "10.100.0.1/32"});
  }

  // Starts the bridge endpoint; the pin of its certificate is pin().
  void StartBridge() {
    // Each call makes a fresh temporary directory and certificate. The pin is the 64 characters
    // after any leading spaces or newlines in the --make-cert output, the length of a hex SHA-256.
    dir_ = std::filesystem::temp_directory_path() / Unique("olb");
    auto out = netlab::Must(LAB_BRIDGE, {"--make-cert", dir_.string()});
    pin_ = out.substr(out.find_first_not_of(" \n"), 64);
    // The bridge is given this file, and Fragment rewrites it to switch the fault on and off.
    faults_ = dir_ / "faults";
    // The bridge listens for TLS on kNode:kTlsPort in namespace b and relays to wireguard-go over
    // 127.0.0.1. Because that traffic arrives on lo, DropUDP's rule lets it through.
    bridge_ = std::make_unique<Daemon>(std::vector<std::string>{
        "ip", "netns", "exec", ns_, LAB_BRIDGE, "--listen", kNode, "--port",
        std::to_string(kTlsPort), "--cert", (dir_ / "cert.pem").string(), "--key",
        (dir_ / "key.pem").string(), "--udp-target", "127.0.0.1:" + std::to_string(kWgPort),
        "--token", kToken, "--faults-file", faults_.string()});
    // -H prints no header, so any output means a TCP listener on the port exists; this waits up to
    // 10s for the bridge to be ready.
    EXPECT_TRUE(netlab::WaitFor(
        [&] {
          return MustIn(ns_, "ss", {"-Hltn", "sport", "=", std::to_string(kTlsPort)}).size() > 0;
        },
        10s));
  }
  // Replaces the whole file with either the fault line or an empty line.
  void Fragment(bool on) { std::ofstream(faults_) << (on ? "fragment\n" : "\n"); }

  // Drops WireGuard's UDP where it enters the node, as a hostile network would.
  void DropUDP() {
    // A table and an input-hook chain of the node's own, holding one rule: UDP to kWgPort is
    // dropped unless it arrives on lo. Direct client knocks die, while the bridge's relay still
    // gets through.
    MustIn(ns_, "nft", {"add", "table", "inet", "olt"});
    MustIn(ns_, "nft", {"add chain inet olt in { type filter hook input priority 0; }"});
    MustIn(
        ns_, "nft",
        {"add rule inet olt in iifname != \"lo\" udp dport " + std::to_string(kWgPort) + " drop"});
  }

  // Stops the bridge before its certificate directory is removed. dir_ is empty when StartBridge
  // never ran. wireguard-go stops later, when wg_ is destroyed with the other members.
  ~Node() {
    bridge_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Decodes the node's base64 public key again on each call.
  Key PublicKey() const { return keyOf(keys_.publicKey); }
  const std::string& pin() const { return pin_; }

 private:
  std::string ns_;
  std::string ifname_;
  netlab::WgKeys keys_;
  std::unique_ptr<Daemon> wg_;
  std::filesystem::path dir_;
  std::filesystem::path faults_;
  std::string pin_;
  std::unique_ptr<Daemon> bridge_;
};

class Lab : public ::testing::Test {
 protected:
  // hosts_ is declared before node_, so the namespaces exist before Node's constructor runs
  // commands in hosts_.b.
  Lab() : node_(hosts_) {}

  // A WGProber for `key` aimed at this node; the window, the second-knock delay and the hooks keep
  // their defaults.
  std::shared_ptr<WGProber> prober(const Key& key) {
    auto p = std::make_shared<WGProber>();
    p->PrivateKey = key;
    p->NodePublicKey = node_.PublicKey();
    return p;
  }
  // Knock settings for `key`; the endpoint defaults to WireGuard on the node, and bridge tests
  // pass the bridge's local address instead.
  KnockParams params(const Key& key, std::string endpoint = std::string(kNode) + ":51820") {
    KnockParams p;
    p.PrivateKey = key;
    p.NodePublicKey = node_.PublicKey();
    p.Endpoint = std::move(endpoint);
    return p;
  }
  // Matches the bridge StartBridge launched: its address, certificate pin and token. It is valid
  // only after StartBridge.
  BridgeConfig bridgeConfig() {
    BridgeConfig cfg;
    cfg.Address = std::string(kNode) + ":" + std::to_string(kTlsPort);
    cfg.PinSHA256 = node_.pin();
    cfg.Token = kToken;
    return cfg;
  }
  // One UDP entry point per given port, in the given order, plus the TLS entry with the bridge's
  // pin.
  catalog::Node catalogNode(std::vector<int> ports) {
    catalog::Node n;
    n.ID = "de-fra-1";
    for (int port : ports) n.EntryPoints.push_back({kNode, port, "", "udp"});
    n.TLS = catalog::TLSEntry{kNode, kTlsPort, node_.pin()};
    return n;
  }
  // Runs `fn` in the client's namespace.
  void client(const std::function<void()>& fn) { InNamespace(hosts_.a.name(), fn); }

  TwoHosts hosts_;
  Node node_;
};

TEST_F(Lab, AGrantedKeyAnswersAndAnUngrantedOneStaysSilent) {
  auto granted = wireguard::GeneratePrivateKey();
  auto stranger = wireguard::GeneratePrivateKey();
  node_.Admit(granted);
  client([&] {
    // Every knock runs inside the client's namespace a and reaches the node across the lab link.
    auto yes = Knock(base::Context::background(), params(granted));
    EXPECT_TRUE(yes.Answered);
    EXPECT_GT(yes.Elapsed, 0ns);
    EXPECT_LT(yes.Elapsed, 1s) << "the first knock answers";
    auto no = Knock(base::Context::background(), params(stranger));
    EXPECT_FALSE(no.Answered);
    // An unanswered knock reports zero elapsed time, not the time it waited.
    EXPECT_EQ(no.Elapsed, 0ns);
  });
}

TEST_F(Lab, TheSecondKnockRescuesAFirstOneWhoseProtectFailed) {
  auto key = wireguard::GeneratePrivateKey();
  node_.Admit(key);
  client([&] {
    std::atomic<int> protects{0};
    auto p = params(key);
    p.Sockets.Fwmark = 0x6F72;
    // Fails the first socket it sees and lets the second through. The test expects two Protect
    // calls and an answer more than 1s after the start, so only the second knock's socket
    // answered.
    p.Sockets.Protect = [&](wireguard::Bind& bind) -> base::Status {
      EXPECT_NE(dynamic_cast<wireguard::UdpBind*>(&bind), nullptr) << "the hook sees the real bind";
      if (protects++ == 0) return base::fail("no route for the first socket");
      return {};
    };
    auto result = Knock(base::Context::background(), p);
    EXPECT_TRUE(result.Answered);
    EXPECT_GT(result.Elapsed, 1s) << "only the second knock, a second later, could answer";
    EXPECT_EQ(protects.load(), 2);
  });
}

TEST_F(Lab, HowManyKnocksAreMade) {
  // With no answer, each knock waits out its full time, so every planned bind is opened and
  // counted.
  auto key = wireguard::GeneratePrivateKey();  // not granted: every knock runs to its end
  client([&] {
    struct Case {
      Duration window, second;
      int binds;
    } cases[] = {{500ms, 200ms, 2}, {500ms, 3s, 1}, {500ms, -1ns, 1}, {0ns, 0ns, 2}};
    for (const auto& c : cases) {
      std::atomic<int> binds{0};
      auto p = params(key);
      p.Window = c.window;
      p.SecondAfter = c.second;
      // Counts each bind while still handing Knock a real UdpBind.
      p.Sockets.NewBind = [&] {
        ++binds;
        return std::make_shared<wireguard::UdpBind>();
      };
      EXPECT_FALSE(Knock(base::Context::background(), p).Answered);
      EXPECT_EQ(binds.load(), c.binds)
          << "window " << c.window.count() << " second " << c.second.count();
    }
  });
}

TEST_F(Lab, ACancelledKnockReturnsAtOnce) {
  auto key = wireguard::GeneratePrivateKey();
  client([&] {
    auto ctx = base::Context::background().withCancel();
    // The canceller ends the 30s-window knock after 300ms. As a jthread it is joined at the end of
    // the lambda, before ctx is destroyed.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(300ms);
      ctx.cancel();
    });
    auto p = params(key);
    p.Window = 30s;
    auto t0 = std::chrono::steady_clock::now();
    auto result = Knock(ctx, p);
    EXPECT_FALSE(result.Answered);
    EXPECT_EQ(result.Elapsed, 0ns);
    // The bound is generous; it only shows the knock did not wait out its 30s window.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s)
        << "the knock must not wait out its window";
  });
}

// The process's open descriptors.
int openFds() {
  // Counts the entries in /proc/self/fd. Each call counts the same way, so the tests compare
  // counts rather than trusting an absolute number.
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A UDP socket on 127.0.0.1 that stands for a WireGuard bind.
struct LocalSocket {
  // Binds to port 0 on loopback so the kernel picks a free port, which getsockname reads back.
  LocalSocket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    // 0 s and 300000 µs, a 300 ms receive timeout, so a recv with nothing to read returns a
    // negative value instead of blocking.
    timeval limit{0, 300'000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void SendTo(const std::string& localAddr, const std::string& text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port =
        htons(static_cast<std::uint16_t>(std::stoi(localAddr.substr(localAddr.rfind(':') + 1))));
    ::sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  base::Fd fd;
  std::uint16_t port = 0;
};

TEST_F(Lab, RoundsKnockTheRememberedPortFirst) {
  auto key = wireguard::GeneratePrivateKey();
  node_.Admit(key);
  auto dir = std::filesystem::temp_directory_path() / Unique("olm");
  auto memory = std::make_shared<Memory>(dir / "ladder-memory.json");
  client([&] {
    Round round;
    // The silent port comes first in the catalog, so a round with no memory knocks it, times out,
    // and only then reaches the listening port.
    round.Node = catalogNode({kSilentPort, kWgPort});
    round.Memory = memory;
    round.NetKey = "wifi-1";
    round.Prober = prober(key);

    auto first = round.Run(base::Context::background());
    ASSERT_TRUE(first.OK);
    EXPECT_EQ(first.Path, "wg");
    EXPECT_EQ(first.Port, kWgPort);
    EXPECT_EQ(first.Endpoint, "10.99.0.2:51820");
    EXPECT_EQ(first.Reason, "probe_pick");
    ASSERT_EQ(first.Trace.size(), 2u);
    EXPECT_EQ(first.Trace[0].Result, "timeout");
    EXPECT_EQ(first.Trace[1].Result, "ok");
    // The hits part is "port:milliseconds" for each answer, and the misses list the silent ports.
    EXPECT_TRUE(first.ProbeReason().starts_with("hits=51820:")) << first.ProbeReason();
    EXPECT_TRUE(first.ProbeReason().ends_with(" miss=51999")) << first.ProbeReason();
    EXPECT_EQ(memory->Get("wifi-1").Port, kWgPort);

    auto second = round.Run(base::Context::background());
    ASSERT_TRUE(second.OK);
    // Once 51820 is remembered under "wifi-1", it is knocked first and answers, so the silent port
    // is never tried.
    ASSERT_EQ(second.Trace.size(), 1u) << "the remembered port answers before the silent one";
    EXPECT_EQ(second.Trace[0].Port, kWgPort);
  });
  std::filesystem::remove_all(dir);
}

TEST_F(Lab, WithUDPDroppedTheRoundAnswersThroughTheBridge) {
  auto key = wireguard::GeneratePrivateKey();
  node_.Admit(key);
  node_.StartBridge();
  // From here on, only the bridge, which relays over the node's loopback, can carry WireGuard.
  node_.DropUDP();
  auto dir = std::filesystem::temp_directory_path() / Unique("olm");
  auto memory = std::make_shared<Memory>(dir / "ladder-memory.json");
  client([&] {
    Round round;
    round.Node = catalogNode({kWgPort});
    round.Token = kToken;
    round.Memory = memory;
    round.NetKey = "hotel";
    round.Prober = prober(key);
    std::vector<std::string> notes;
    // Records only each event's name; the second argument is ignored.
    round.Logf = [&](const std::string& name, auto) { notes.push_back(name); };

    auto out = round.Run(base::Context::background());
    ASSERT_TRUE(out.OK) << out.Detail;
    EXPECT_EQ(out.Path, "tls");
    EXPECT_EQ(out.Transport, "tcp");
    EXPECT_EQ(out.Port, kTlsPort);
    EXPECT_EQ(out.Reason, "tls_after_udp");
    ASSERT_TRUE(out.Link);
    // With the bridge path, the WireGuard endpoint is the bridge's local address, not the node's.
    EXPECT_EQ(out.Endpoint, out.Link->LocalAddr());
    EXPECT_EQ(notes, std::vector<std::string>{"wg_tls_open"});
    ASSERT_EQ(out.Trace.size(), 2u);
    EXPECT_EQ(out.Trace[1].Path, "tls");
    EXPECT_EQ(out.Trace[1].Result, "ok");
    // A success through the bridge sets the TLS flag for "hotel", which the next round reads.
    EXPECT_TRUE(memory->Get("hotel").TLS);
    out.Link->Close();

    // TLS worked last: one UDP knock, then the bridge first.
    auto again = round.Run(base::Context::background());
    ASSERT_TRUE(again.OK);
    EXPECT_EQ(again.Reason, "tls_remembered");
    EXPECT_EQ(again.Trace.size(), 2u);
    again.Link->Close();
  });
  std::filesystem::remove_all(dir);
}

// Three ways to break the bridge: a wrong pin, a wrong token, or a TCP port with no listener. Each
// must fail with a Detail that names its stage.
TEST_F(Lab, BridgeFailuresNameTheirStage) {
  auto key = wireguard::GeneratePrivateKey();
  node_.Admit(key);
  node_.StartBridge();
  client([&] {
    struct Case {
      const char* name;
      std::function<void(Round&)> spoil;
      const char* detail;
    } cases[] = {
        {"pin", [](Round& r) { r.Node.TLS->SHA256 = std::string(64, 'a'); }, "tls: pin"},
        {"token", [](Round& r) { r.Token = "wrong"; }, "tls: upgrade 401"},
        {"tcp", [](Round& r) { r.Node.TLS->Port = 8444; }, "tls: tcp"},
    };
    for (const auto& c : cases) {
      Round round;
      // With no UDP points, the only trace entry is the failed TLS rung.
      round.Node = catalogNode({});
      round.Token = kToken;
      round.Prober = prober(key);
      int refreshes = 0;
      // Returns an empty refresh, so no second attempt is made. The test expects one call after a
      // pin or token failure and none after a TCP failure.
      round.RefreshTLS = [&](const base::Context&, const std::string&) {
        ++refreshes;
        return TLSRefresh{};  // nothing new
      };
      c.spoil(round);
      auto out = round.Run(base::Context::background());
      EXPECT_FALSE(out.OK) << c.name;
      EXPECT_EQ(out.Detail, c.detail) << c.name;
      EXPECT_EQ(out.Misses, std::vector<std::string>{"tls"}) << c.name;
      ASSERT_EQ(out.Trace.size(), 1u) << c.name;
      EXPECT_EQ(out.Trace[0].Result, "error");
      EXPECT_EQ(refreshes, std::string(c.name) == "tcp" ? 0 : 1) << c.name;
    }
  });
}

TEST_F(Lab, BridgeRefusesAPinMismatchAndAcceptsUpperCase) {
  node_.StartBridge();
  client([&] {
    auto cfg = bridgeConfig();
    // A well-formed pin of all zeros is refused at the "pin" stage, and Detail shows the
    // certificate's fingerprint in part.
    cfg.PinSHA256 = std::string(64, '0');
    auto bad = OpenBridge(base::Context::background(), cfg);
    ASSERT_FALSE(bad);
    const auto* stage = bad.error().as<StageError>();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->Stage, "pin");
    EXPECT_TRUE(stage->Detail.starts_with("certificate fingerprint ")) << stage->Detail;
    EXPECT_TRUE(stage->Detail.ends_with("… is not the catalog pin")) << stage->Detail;

    cfg.PinSHA256 = node_.pin();
    // The real pin in upper-case hex must still be accepted.
    std::ranges::transform(cfg.PinSHA256, cfg.PinSHA256.begin(), ::toupper);
    auto good = OpenBridge(base::Context::background(), cfg);
    ASSERT_TRUE(good) << good.error().text();
    (*good)->Close();
  });
}

TEST_F(Lab, AFragmentedFrameFromTheNodeFailsTheLink) {
  auto key = wireguard::GeneratePrivateKey();
  node_.Admit(key);
  node_.StartBridge();
  node_.Fragment(true);
  client([&] {
    auto bridge = OpenBridge(base::Context::background(), bridgeConfig());
    ASSERT_TRUE(bridge) << bridge.error().text();
    auto p = params(key, (*bridge)->LocalAddr());
    // Admits each bind the knock opens, so the bridge forwards that socket's datagrams.
    p.OnBind = [&](std::uint16_t port) { (*bridge)->Admit(port); };
    EXPECT_FALSE(Knock(base::Context::background(), p).Answered);
    auto done = (*bridge)->Done();
    // Expects the link to have finished by the time the unanswered knock returns, with the
    // fragment error recorded.
    EXPECT_TRUE(done.done());
    ASSERT_TRUE((*bridge)->Err());
    EXPECT_EQ((*bridge)->Err()->text(), "message is fragmented");
    (*bridge)->Close();
  });
}

TEST_F(Lab, ReconnectKeepsTheLocalPort) {
  auto key = wireguard::GeneratePrivateKey();
  node_.Admit(key);
  node_.StartBridge();
  client([&] {
    auto bridge = OpenBridge(base::Context::background(), bridgeConfig());
    ASSERT_TRUE(bridge) << bridge.error().text();
    auto local = (*bridge)->LocalAddr();
    // Keeps the Done handle of the first connection, to check that Reconnect ends it.
    auto before = (*bridge)->Done();
    ASSERT_TRUE((*bridge)->Reconnect(base::Context::background()));
    EXPECT_TRUE(before.done()) << "the old connection is gone";
    // The replaced connection ends as canceled, while the new one has no error and is still
    // running.
    EXPECT_EQ((*before.err()).text(), "context canceled");
    EXPECT_FALSE((*bridge)->Done().done());
    EXPECT_FALSE((*bridge)->Err());
    EXPECT_EQ((*bridge)->LocalAddr(), local);

    // The same local address is knocked again and the port is admitted again, showing the new
    // connection carries traffic.
    auto p = params(key, local);
    p.OnBind = [&](std::uint16_t port) { (*bridge)->Admit(port); };
    EXPECT_TRUE(Knock(base::Context::background(), p).Answered) << "the new connection carries";
    EXPECT_TRUE((*bridge)->Stats()->starts_with("local→node=")) << *(*bridge)->Stats();

    // A config update reaches the next reconnect only.
    auto cfg = bridgeConfig();
    // UpdateConfig leaves the live connection running; only the next Reconnect uses the revoked
    // token and gets a 401.
    cfg.Token = "revoked";
    (*bridge)->UpdateConfig(cfg);
    EXPECT_FALSE((*bridge)->Done().done());
    auto refused = (*bridge)->Reconnect(base::Context::background());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "tls path: upgrade: upgrade 401");
    (*bridge)->Close();
  });
}

TEST_F(Lab, ReconnectAfterCloseLeavesNothingOpen) {
  node_.StartBridge();
  client([&] {
    // The baseline is taken before any bridge exists in this scope.
    int fds = openFds();
    {
      auto bridge = OpenBridge(base::Context::background(), bridgeConfig());
      ASSERT_TRUE(bridge) << bridge.error().text();
      EXPECT_GT(openFds(), fds);
      (*bridge)->Close();
      EXPECT_EQ(openFds(), fds) << "closing leaves no socket open";
      // After Close, Reconnect refuses to run and opens no socket.
      auto again = (*bridge)->Reconnect(base::Context::background());
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().text(), "use of closed network connection");
      EXPECT_EQ(openFds(), fds);
      EXPECT_TRUE((*bridge)->Done().done());
    }
    // The link going out of scope changes nothing, since Close already released its descriptors.
    EXPECT_EQ(openFds(), fds);
  });
}

TEST_F(Lab, ADatagramFromAForeignLocalPortIsDropped) {
  auto key = wireguard::GeneratePrivateKey();
  node_.Admit(key);
  node_.StartBridge();
  client([&] {
    auto bridge = OpenBridge(base::Context::background(), bridgeConfig());
    ASSERT_TRUE(bridge) << bridge.error().text();
    auto local = (*bridge)->LocalAddr();
    // Two loopback sockets: one admitted as the owner, one never admitted.
    LocalSocket owner, intruder;
    // Sent before any port is admitted, then again from an unadmitted port; neither may be
    // counted.
    intruder.SendTo(local, "before anyone is admitted");
    (*bridge)->Admit(owner.port);
    intruder.SendTo(local, "not the admitted port");
    // Gives the bridge time to read and drop both datagrams, so the zero counters below show they
    // were dropped and not merely not yet read.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(*(*bridge)->Stats(), "local→node=0 node→local=0 local_read_errors=0");

    // The admitted sender is carried, and a real handshake through the
    // bridge answers only the admitted port.
    owner.SendTo(local, "from the device");
    EXPECT_TRUE(
        netlab::WaitFor([&] { return (*bridge)->Stats()->starts_with("local→node=1 "); }, 2s));
    auto p = params(key, local);
    // The knock's own bind is admitted too, so the handshake reply goes back to the knock's
    // socket.
    p.OnBind = [&](std::uint16_t port) { (*bridge)->Admit(port); };
    EXPECT_TRUE(Knock(base::Context::background(), p).Answered);
    char buf[2048];
    // The 300ms timeout makes recv fail when nothing arrived for the intruder.
    EXPECT_LT(::recv(intruder.fd.get(), buf, sizeof buf, 0), 0) << "nothing reaches the intruder";
    (*bridge)->Close();
  });
}

}  // namespace
}  // namespace orvane::ladder
