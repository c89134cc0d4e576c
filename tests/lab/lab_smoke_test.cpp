// The lab's network as the service meets it: from the client namespace the
// API, the web host (HTTP and DNS, over IPv4 and IPv6), every node's UDP
// ports (a WireGuard handshake) and TLS bridge are reachable through the
// router, and the router's switches cut and restore exactly what they name.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fd.h"
#include "base/run.h"
#include "lab.h"

namespace orvane::lab {
namespace {

using namespace std::chrono_literals;

// One lab for the whole program, up before the first test.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new LabEnvironment("smoke"));

// Every test in this file shares the lab that the environment brought up.
Lab& lab() { return LabEnvironment::Get(); }

// A connected TCP socket to addr:port from the client namespace, or none
// when it does not connect within the limit.
base::Fd connectFromClient(const std::string& address, int port,
                           std::chrono::milliseconds limit = 2s) {
  // The socket is created on the namespaced thread, so it belongs to the client namespace and
  // still works after the thread returns. The connect is non-blocking so `limit` bounds it,
  // SO_ERROR reports the result, and the socket is then made blocking again with a 5-second
  // receive timeout. On any failure an empty Fd is returned, which tests treat as false.
  base::Fd out;
  Lab::InNamespace(lab().client().netns, [&] {
    sockaddr_storage ss{};
    socklen_t len = 0;
    // The address family is chosen by the address text: any colon means IPv6.
    bool v6 = address.find(':') != std::string::npos;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, address.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    base::Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS)
      return;
    pollfd p{fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return;
    int err = 0;
    socklen_t errLen = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &errLen);
    if (err != 0) return;
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    out = std::move(fd);
  });
  return out;
}

// Appends until recv returns 0 (peer closed) or fails, including on the socket's receive timeout.
std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

// HTTP/1.0 makes the server close after its answer, so readAll ends at EOF instead of waiting out
// the timeout. Returns "" when no connection is made.
std::string httpGet(const std::string& address) {
  auto fd = connectFromClient(address, 80);
  if (!fd) return "";
  std::string request = "GET / HTTP/1.0\r\nHost: example.com\r\n\r\n";
  (void)::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  return readAll(fd.get());
}

// The first A record's address in the answer to "example.com", asked from
// the client namespace.
std::string resolveFromClient(const std::string& server) {
  std::string answer;
  // The query goes to port 53 of `server` over whichever family its address has, with a 3-second
  // receive timeout. A reply that is missing, too short or without answers leaves the result
  // empty.
  Lab::InNamespace(lab().client().netns, [&] {
    bool v6 = server.find(':') != std::string::npos;
    base::Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    timeval tv{3, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0,   0,   0,
                                   0,    0,    7,    'e',  'x', 'a', 'm', 'p', 'l', 'e',
                                   3,    'c',  'o',  'm',  0,   0,   1,   0,   1};
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(53);
      inet_pton(AF_INET6, server.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(53);
      inet_pton(AF_INET, server.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    ::sendto(fd.get(), query, sizeof query, 0, reinterpret_cast<sockaddr*>(&ss), len);
    unsigned char reply[512];
    ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
    // One answer of type A ends the message with its 4 address bytes.
    if (n < static_cast<ssize_t>(sizeof query) + 16 || reply[7] == 0) return;
    // The last 4 bytes are read as IPv4 whichever family the server was asked over, which is why
    // the test compares both results with web().ipv4.
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, reply + n - 4, text, sizeof text);
    answer = text;
  });
  return answer;
}

// A TLS 1.3 connection to a node's bridge: the certificate's SHA-256 and the
// status line the upgrade request with `token` gets.
struct BridgeAnswer {
  std::string pin;
  std::string statusLine;
};

// Returns nullopt when TCP or TLS does not connect. The pin stays empty if no certificate is
// shown, and statusLine stays empty if nothing is read back.
std::optional<BridgeAnswer> askBridge(const Node& node, const std::string& token) {
  auto fd = connectFromClient(node.ipv4, node.tlsPort);
  if (!fd) return std::nullopt;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd.get());
  if (SSL_connect(ssl.get()) != 1) return std::nullopt;
  BridgeAnswer out;
  X509* cert = SSL_get1_peer_certificate(ssl.get());
  if (cert != nullptr) {
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    out.pin = base::HexEncode(base::Sha256({der, static_cast<size_t>(n)}));
    OPENSSL_free(der);
    X509_free(cert);
  }
  std::string request =
      "GET /wg HTTP/1.1\r\nHost: " + node.ipv4 +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Authorization: Bearer " +
      token + "\r\n\r\n";
  SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
  char buffer[1024];
  int n = SSL_read(ssl.get(), buffer, sizeof buffer);
  // Only the first read is used, cut at its first CRLF, e.g. "HTTP/1.1 401 Unauthorized".
  if (n > 0)
    out.statusLine =
        std::string(buffer, static_cast<size_t>(n)).substr(0, std::string(buffer, n).find("\r\n"));
  return out;
}

// wireguard-go in the client namespace, with a key every node accepts while
// this exists (unless the lab API is to grant it): each handshake() is a
// fresh peer, so a fresh handshake.
class ClientWireGuard {
 public:
  // Creates a key pair, starts wireguard-go as interface labwg0 in the client namespace with its
  // files under dir_, waits for its control socket, and sets the private key through stdin. With
  // onEveryNode, the public key is also added as a peer on every node's wg0, and the destructor
  // removes it again.
  explicit ClientWireGuard(bool onEveryNode = true) : onEveryNode_(onEveryNode) {
    char dir[] = "/tmp/orvane-labwg-XXXXXX";
    dir_ = ::mkdtemp(dir);
    auto key = base::Run("wg", {"genkey"});
    privateKey_ = key ? key->substr(0, key->find('\n')) : "";
    auto pub = base::Run("wg", {"pubkey"}, privateKey_);
    publicKey_ = pub ? pub->substr(0, pub->find('\n')) : "";
    pid_ = ::fork();
    // The child gets its own process group and has its output sent to /dev/null; _exit(127) is
    // reached only if exec fails.
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execlp("ip", "ip", "netns", "exec", lab().client().netns.c_str(),
               (std::string(LAB_DIR) + "/bin/node-exec").c_str(), dir_.c_str(), "wireguard-go",
               "-f", "labwg0", nullptr);
      ::_exit(127);
    }
    // Waits up to 250 × 20 ms = 5 s for the socket; if it never appears, the following `wg set`
    // fails its check.
    for (int i = 0; i < 250 && !std::filesystem::exists(dir_ + "/labwg0.sock"); ++i)
      std::this_thread::sleep_for(20ms);
    auto set = wg({"set", "labwg0", "private-key", "/dev/stdin"}, privateKey_);
    EXPECT_TRUE(set) << set.error().text();
    // Iterates over an empty list when onEveryNode is false, leaving it to the lab API to put the
    // key on the nodes.
    for (const auto& node : onEveryNode_ ? lab().nodes() : std::vector<Node>{}) {
      auto peer = lab().NodeWg(node.name,
                               {"set", "wg0", "peer", publicKey_, "allowed-ips", "10.99.1.250/32"});
      EXPECT_TRUE(peer) << peer.error().text();
    }
  }

  ~ClientWireGuard() {
    for (const auto& node : onEveryNode_ ? lab().nodes() : std::vector<Node>{})
      (void)lab().NodeWg(node.name, {"set", "wg0", "peer", publicKey_, "remove"});
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }

  const std::string& publicKey() const { return publicKey_; }

  // True when the peer behind `endpoint` completes a handshake in time.
  bool handshake(const std::string& peerKey, const std::string& endpoint,
                 std::chrono::milliseconds limit = 4s) {
    (void)wg({"set", "labwg0", "peer", peerKey, "remove"});
    auto set = wg({"set", "labwg0", "peer", peerKey, "endpoint", endpoint, "allowed-ips",
                   "10.99.0.1/32", "persistent-keepalive", "1"});
    EXPECT_TRUE(set) << set.error().text();
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto shown = wg({"show", "labwg0", "latest-handshakes"});
      if (shown && shown->find(peerKey + "\t0") == std::string::npos &&
          shown->find(peerKey) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  // Prefixes the arguments so that `wg` runs in the client namespace through node-exec with dir_,
  // which is where wireguard-go put its socket.
  base::Result<std::string> wg(std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(), {"netns", "exec", lab().client().netns,
                               std::string(LAB_DIR) + "/bin/node-exec", dir_, "wg"});
    return base::Run("ip", args, input);
  }

  bool onEveryNode_;
  std::string dir_;
  std::string privateKey_;
  std::string publicKey_;
  pid_t pid_ = -1;
};

std::string endpoint(const std::string& address, int port) {
  return address.find(':') != std::string::npos ? "[" + address + "]:" + std::to_string(port)
                                                : address + ":" + std::to_string(port);
}

// Resets the router after every test so that a block or killed node left by a failing test does
// not carry over into the next one.
class LabSmoke : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(lab().ResetNetwork()); }
};

TEST_F(LabSmoke, ClientReachesTheAPIAndTheWebOverBothFamilies) {
  for (const auto& address : {lab().api().ipv4, lab().api().ipv6}) {
    EXPECT_TRUE(connectFromClient(address, lab().apiPort())) << address;
  }
  for (const auto& address : {lab().web().ipv4, lab().web().ipv6}) {
    EXPECT_NE(httpGet(address).find("orvane lab web host"), std::string::npos) << address;
    EXPECT_EQ(resolveFromClient(address), lab().web().ipv4) << address;
  }
}

TEST_F(LabSmoke, TheAPIServesTheLabCatalogAndItsSwitches) {
  auto state = lab().Admin("GET", "/state");
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_TRUE(state->contains("grants"));
  // The fault answer must echo the value it set; reset-faults then clears it for later tests.
  auto faults = lab().Admin("POST", "/faults", R"({"clock_offset": 5})");
  ASSERT_TRUE(faults) << faults.error().text();
  EXPECT_EQ((*faults)["faults"]["clock_offset"], 5);
  ASSERT_TRUE(lab().Admin("POST", "/reset-faults"));

  // The catalog file is read with cat; a failed read becomes "" and then fails parseJson.
  auto catalog = base::parseJson(base::Run("cat", {lab().catalogPath()}).value_or(""));
  ASSERT_TRUE(catalog);
  ASSERT_EQ((*catalog)["nodes"].size(), lab().nodes().size());
  std::set<std::string> countries;
  for (const auto& n : (*catalog)["nodes"]) {
    const Node& node = lab().node(n["id"].get<std::string>());
    countries.insert(n["country_iso"].get<std::string>());
    EXPECT_EQ(n["public_key"], node.publicKey);
    EXPECT_EQ(n["tls"]["sha256"], node.tlsPin);
    EXPECT_EQ(n["entry_points"].size(), node.udpPorts.size());
  }
  EXPECT_GE(countries.size(), 3u);
  ASSERT_FALSE(lab().pairs().empty());
  EXPECT_EQ((*catalog)["multihop_pairs"][0]["entry_port"], lab().pairs()[0].entryPort);
}

// Each handshake uses a fresh peer. Every UDP port of every node is tried over IPv4, the first
// node's own port over IPv6, and each pair by reaching the exit's key through the entry's address
// and entryPort.
TEST_F(LabSmoke, EveryNodePortAndTwoHopEntryAnswersAHandshake) {
  ClientWireGuard client;
  for (const auto& node : lab().nodes()) {
    for (int port : node.udpPorts) {
      EXPECT_TRUE(client.handshake(node.publicKey, endpoint(node.ipv4, port)))
          << node.name << " port " << port;
    }
  }
  const Node& first = lab().nodes().front();
  EXPECT_TRUE(client.handshake(first.publicKey, endpoint(first.ipv6, first.udpPorts.front())))
      << "over IPv6";
  for (const auto& pair : lab().pairs()) {
    EXPECT_TRUE(client.handshake(lab().node(pair.exit).publicKey,
                                 endpoint(lab().node(pair.entry).ipv4, pair.entryPort)))
        << pair.entry << " -> " << pair.exit;
  }
}

TEST_F(LabSmoke, EveryBridgeShowsItsPinAndRefusesAWrongToken) {
  for (const auto& node : lab().nodes()) {
    auto answer = askBridge(node, "not-a-granted-token");
    ASSERT_TRUE(answer) << node.name;
    EXPECT_EQ(answer->pin, node.tlsPin) << node.name;
    EXPECT_EQ(answer->statusLine, "HTTP/1.1 401 Unauthorized") << node.name;
  }
}

// Needs at least two nodes and two ports on the first one. Each switch is checked both on what it
// names and on something next to it, then undone in the same order. The short 1–2 s limits are for
// attempts that are expected to fail.
TEST_F(LabSmoke, BlocksAndDeadNodesCutOnlyWhatTheyName) {
  ClientWireGuard client;
  const Node& multi = lab().nodes().front();
  ASSERT_GE(multi.udpPorts.size(), 2u);
  const Node& other = lab().nodes()[1];

  ASSERT_TRUE(lab().Block("udp", multi.name, multi.udpPorts[1]));
  EXPECT_FALSE(client.handshake(multi.publicKey, endpoint(multi.ipv4, multi.udpPorts[1]), 2s));
  EXPECT_TRUE(client.handshake(multi.publicKey, endpoint(multi.ipv4, multi.udpPorts[0])));
  ASSERT_TRUE(lab().Unblock("udp", multi.name, multi.udpPorts[1]));
  EXPECT_TRUE(client.handshake(multi.publicKey, endpoint(multi.ipv4, multi.udpPorts[1])));

  ASSERT_TRUE(lab().Block("udp", "all"));
  EXPECT_FALSE(client.handshake(other.publicKey, endpoint(other.ipv6, other.udpPorts[0]), 2s));
  EXPECT_TRUE(connectFromClient(other.ipv4, other.tlsPort))
      << "TCP stays open while UDP is blocked";
  ASSERT_TRUE(lab().Unblock("udp", "all"));

  ASSERT_TRUE(lab().Block("tcp", other.name, other.tlsPort));
  EXPECT_FALSE(connectFromClient(other.ipv4, other.tlsPort, 1s));
  EXPECT_FALSE(connectFromClient(other.ipv6, other.tlsPort, 1s));
  EXPECT_TRUE(client.handshake(other.publicKey, endpoint(other.ipv4, other.udpPorts[0])));
  ASSERT_TRUE(lab().Unblock("tcp", other.name, other.tlsPort));
  EXPECT_TRUE(connectFromClient(other.ipv4, other.tlsPort));

  ASSERT_TRUE(lab().KillNode(other.name));
  EXPECT_FALSE(connectFromClient(other.ipv4, other.tlsPort, 1s));
  EXPECT_FALSE(client.handshake(other.publicKey, endpoint(other.ipv4, other.udpPorts[0]), 2s));
  EXPECT_TRUE(connectFromClient(multi.ipv4, multi.tlsPort)) << "another node lives on";
  ASSERT_TRUE(lab().ReviveNode(other.name));
  EXPECT_TRUE(client.handshake(other.publicKey, endpoint(other.ipv4, other.udpPorts[0])));
}

}  // namespace
}  // namespace orvane::lab

namespace orvane::lab {
namespace {

// The lab API's answer to a lab device asking for (or releasing) access for
// `tunnelKey`, from the client namespace.
base::Result<base::Json> deviceCall(const std::string& state, const std::string& operation,
                                    const std::string& tunnelKey) {
  // Runs the lab device script in the client namespace against the API over HTTPS; its output is
  // parsed as JSON, and an Exec failure is passed on as the error.
  auto out = lab().Exec(lab().client().netns, "/usr/bin/python3",
                        {std::string(LAB_DIR) + "/api/lab_device.py", "--api",
                         "https://" + lab().api().ipv4 + ":" + std::to_string(lab().apiPort()),
                         "--state", state, operation, tunnelKey});
  if (!out) return base::fail(out.error());
  return base::parseJson(*out);
}

TEST_F(LabSmoke, AGrantPutsTheKeyOnEveryNodeAndReleaseTakesItAway) {
  // False, so that only the lab API's grant can put this key on the nodes.
  ClientWireGuard client(false);
  const Node& node = lab().nodes().back();
  EXPECT_FALSE(client.handshake(node.publicKey, endpoint(node.ipv4, node.udpPorts[0]), 2s))
      << "not granted yet";

  // The device state file is unique to this process and is removed after the release.
  auto state =
      std::filesystem::temp_directory_path() / ("orvane-labdevice-" + std::to_string(::getpid()));
  auto access = deviceCall(state, "access", client.publicKey());
  ASSERT_TRUE(access) << access.error().text();
  auto token = (*access)["tls"]["token"].get<std::string>();
  EXPECT_EQ((*access)["dns"][0], lab().tunnelAddress());
  for (const auto& n : lab().nodes()) {
    // Each line of allowed-ips output is the key, a tab, and the addresses, so the granted
    // tunnel_ip must appear as a /32 next to the client's key on every node.
    auto peers = lab().NodeWg(n.name, {"show", "wg0", "allowed-ips"});
    ASSERT_TRUE(peers) << peers.error().text();
    EXPECT_NE(
        peers->find(client.publicKey() + "\t" + (*access)["tunnel_ip"].get<std::string>() + "/32"),
        std::string::npos)
        << n.name << ": " << *peers;
  }
  EXPECT_TRUE(client.handshake(node.publicKey, endpoint(node.ipv4, node.udpPorts[0])));
  auto upgraded = askBridge(node, token);
  ASSERT_TRUE(upgraded);
  EXPECT_EQ(upgraded->statusLine, "HTTP/1.1 101 Switching Protocols");

  // After the release, both the handshake and the same bridge token must fail again.
  auto released = deviceCall(state, "release", client.publicKey());
  std::filesystem::remove(state);
  ASSERT_TRUE(released) << released.error().text();
  EXPECT_FALSE(client.handshake(node.publicKey, endpoint(node.ipv4, node.udpPorts[0]), 2s));
  auto refused = askBridge(node, token);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusLine, "HTTP/1.1 401 Unauthorized");
}

}  // namespace
}  // namespace orvane::lab
