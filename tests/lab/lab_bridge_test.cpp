// The lab's TLS bridge endpoint (lab/bridge/lab_bridge.py) on loopback, as
// the service's bridge client will meet it: the upgrade and its refusals,
// one datagram per message each way, pings, and the fragmenting switch.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "announced_child.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fd.h"
#include "base/json.h"
#include "base/run.h"

namespace orvane::lab {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kBridge = std::string(LAB_DIR) + "/bridge/lab_bridge.py";

// A UDP socket on loopback that stands for the node's WireGuard.
struct UdpTarget {
  // Binds to port 0 so the kernel picks a free loopback port, then reads it back with getsockname
  // into `port`, which BridgeProcess passes as --udp-target. The 5-second receive timeout makes a
  // recvfrom in a test return instead of hanging when the bridge relays nothing.
  UdpTarget() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    timeval tv{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  base::Fd fd;
  int port = 0;
  // Filled by recvfrom with the bridge's source address, so a reply sent with sendto goes back to
  // the same bridge socket and on to the same client.
  sockaddr_in peer{};
};

// The bridge as a child process with a fresh certificate and tokens file.
class BridgeProcess {
 public:
  // Steps run in order: --make-cert writes cert.pem and key.pem into the fresh directory and
  // prints the pin on its first line, the tokens file is written before the bridge starts, then
  // StartAnnounced runs the bridge and hands back its pid and a JSON announcement. If the start
  // fails, pid_ stays -1 and port_ stays 0, so the destructor only removes the directory.
  explicit BridgeProcess(int udpPort, std::vector<std::string> extra = {}) {
    // mkdtemp rewrites the array in place; dir_ copies it while the array is still alive.
    char dir[] = "/tmp/orvane-labbridge-XXXXXX";
    dir_ = ::mkdtemp(dir);
    auto made = base::Run("/usr/bin/python3", {kBridge, "--make-cert", dir_});
    EXPECT_TRUE(made) << made.error().text();
    pin_ = made ? made->substr(0, made->find('\n')) : "";
    // One token per line. RefusesWhatIsNotAGrantedUpgrade expects "granted" to upgrade and
    // "expired" to be refused.
    setTokens("granted\nexpired 1000\n");
    std::vector<std::string> args = {"/usr/bin/python3",
                                     kBridge,
                                     "--cert",
                                     dir_ + "/cert.pem",
                                     "--key",
                                     dir_ + "/key.pem",
                                     "--udp-target",
                                     "127.0.0.1:" + std::to_string(udpPort),
                                     "--tokens-file",
                                     tokens()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = StartAnnounced(std::move(args));
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return;
    pid_ = child->Pid;
    const auto& ready = child->Announcement;
    // The bridge picks its own listening port, so the port comes only from the announcement; its
    // pin must equal the one --make-cert printed.
    EXPECT_TRUE(ready.contains("port")) << ready.dump();
    port_ = ready.value("port", 0);
    EXPECT_EQ(ready.value("pin", ""), pin_);
  }
  // SIGTERM and then waitpid reaps the child before its directory, which holds the certificate and
  // tokens, is removed.
  ~BridgeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  // The text goes to a ".new" file first, and the rename then replaces the tokens file in one step
  // in the same directory, so the bridge reads either the old list or the new one, never half a
  // file.
  void setTokens(const std::string& text) {
    std::ofstream(tokens() + ".new") << text;
    fs::rename(tokens() + ".new", tokens());
  }
  std::string tokens() const { return dir_ + "/tokens"; }
  int port() const { return port_; }
  const std::string& pin() const { return pin_; }

 private:
  std::string dir_, pin_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A client side written for the test: TLS 1.3 and RFC 6455 client framing.
class Client {
 public:
  // Connects to the bridge on loopback with a 5-second read timeout, requires TLS 1.3, does the
  // handshake, and sets `pin` to the hex SHA-256 of the peer certificate's DER form so a test can
  // compare it with BridgeProcess::pin().
  explicit Client(int port)
      : ctx_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), ssl_(nullptr, SSL_free) {
    fd_ = base::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{5, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_3_VERSION);
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), fd_.get());
    EXPECT_EQ(SSL_connect(ssl_.get()), 1);
    X509* cert = SSL_get1_peer_certificate(ssl_.get());
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    pin = base::HexEncode(base::Sha256({der, static_cast<size_t>(n)}));
    OPENSSL_free(der);
    X509_free(cert);
  }

  // The answer's head, up to the blank line.
  std::string request(const std::string& text) {
    write(Bytes(text.begin(), text.end()));
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto b = read(1);
      if (b.empty()) break;
      head.push_back(static_cast<char>(b[0]));
    }
    return head;
  }

  // `authorization` must carry its own trailing CRLF or be empty; the final "\r\n" then ends the
  // header block.
  std::string upgrade(const std::string& authorization, const std::string& path = "/wg") {
    return request("GET " + path +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                   authorization + "\r\n");
  }

  // Sends one final frame (FIN bit set) with the mask bit set, since client frames are masked. A
  // length up to 125 fits in the second byte; a longer one uses the 16-bit form, e.g. 200 gives
  // 0xFE, 0x00, 0xC8. Each payload byte i is XORed with mask[i % 4].
  void sendFrame(std::uint8_t opcode, const Bytes& payload) {
    Bytes frame = {static_cast<std::uint8_t>(0x80 | opcode)};
    if (payload.size() <= 125) {
      frame.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
    } else {
      frame.insert(frame.end(), {0x80 | 126, static_cast<std::uint8_t>(payload.size() >> 8),
                                 static_cast<std::uint8_t>(payload.size() & 0xff)});
    }
    const std::uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.insert(frame.end(), mask, mask + 4);
    for (size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ mask[i % 4]);
    write(frame);
  }

  struct Frame {
    bool final = false;
    std::uint8_t opcode = 0;
    bool masked = false;
    Bytes payload;
  };
  // Parses FIN, opcode and the mask bit, then the 7-bit length or, for 126, the 16-bit length that
  // follows. With fewer than 2 header bytes it returns a default Frame (opcode 0, not final, empty
  // payload), which the tests' checks then reject.
  Frame readFrame() {
    Frame f;
    auto head = read(2);
    if (head.size() < 2) return f;
    f.final = (head[0] & 0x80) != 0;
    f.opcode = head[0] & 0x0f;
    f.masked = (head[1] & 0x80) != 0;
    size_t n = head[1] & 0x7f;
    if (n == 126) {
      auto len = read(2);
      n = static_cast<size_t>(len[0]) << 8 | len[1];
    }
    f.payload = read(n);
    return f;
  }

  std::string pin;

 private:
  void write(const Bytes& b) { SSL_write(ssl_.get(), b.data(), static_cast<int>(b.size())); }
  // Loops until n bytes have arrived or SSL_read returns 0 or less (close, or the 5-second
  // timeout); a short result is returned as it is.
  Bytes read(size_t n) {
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
      int r = SSL_read(ssl_.get(), out.data() + got, static_cast<int>(n - got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }

  // Members are destroyed in reverse order, so ssl_ and ctx_ are freed before fd_ closes the
  // socket that ssl_ uses.
  base::Fd fd_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
};

// Deterministic bytes (i * 7 + 3, taken mod 256: 3, 10, 17, ...), so a lost, repeated or reordered
// byte shows up as a mismatch.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

TEST(LabBridge, UpgradesAGrantedTokenAndRelaysOneDatagramPerMessage) {
  UdpTarget target;
  BridgeProcess bridge(target.port);
  Client client(bridge.port());
  EXPECT_EQ(client.pin, bridge.pin());
  auto head = client.upgrade("Authorization: Bearer granted\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
  // The accept value of the key in RFC 6455's own example.
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos)
      << head;

  // 125 is the largest inline length and 200 needs the 16-bit length, so both framing forms are
  // exercised; each message must arrive as exactly one datagram of the same size.
  for (size_t size : {1u, 125u, 200u, 1420u}) {
    client.sendFrame(2, pattern(size));
    Bytes datagram(65536);
    socklen_t len = sizeof target.peer;
    ssize_t n = ::recvfrom(target.fd.get(), datagram.data(), datagram.size(), 0,
                           reinterpret_cast<sockaddr*>(&target.peer), &len);
    ASSERT_EQ(n, static_cast<ssize_t>(size));
    datagram.resize(static_cast<size_t>(n));
    EXPECT_EQ(datagram, pattern(size));

    // The reply is the reversed datagram, so the frame that comes back must be what the UDP side
    // sent, not an echo of the client's frame.
    std::reverse(datagram.begin(), datagram.end());
    ::sendto(target.fd.get(), datagram.data(), datagram.size(), 0,
             reinterpret_cast<sockaddr*>(&target.peer), len);
    auto frame = client.readFrame();
    EXPECT_TRUE(frame.final);
    EXPECT_EQ(frame.opcode, 2);
    EXPECT_FALSE(frame.masked);
    EXPECT_EQ(frame.payload, datagram) << size;
  }

  // A ping (opcode 9) must be answered by a pong (opcode 10) that carries the same payload.
  client.sendFrame(9, {'h', 'i'});
  auto pong = client.readFrame();
  EXPECT_EQ(pong.opcode, 10);
  EXPECT_EQ(pong.payload, (Bytes{'h', 'i'}));
}

TEST(LabBridge, RefusesWhatIsNotAGrantedUpgrade) {
  UdpTarget target;
  BridgeProcess bridge(target.port);
  struct Case {
    const char* name;
    std::string path;
    std::string authorization;
    const char* status;
  } cases[] = {
      {"wrong token", "/wg", "Authorization: Bearer guessed\r\n", "HTTP/1.1 401 "},
      {"no token", "/wg", "", "HTTP/1.1 401 "},
      {"expired token", "/wg", "Authorization: Bearer expired\r\n", "HTTP/1.1 401 "},
      {"not a bearer", "/wg", "Authorization: Basic granted\r\n", "HTTP/1.1 401 "},
      {"other path", "/other", "Authorization: Bearer granted\r\n", "HTTP/1.1 404 "},
  };
  // Each case uses a new connection, because a refused upgrade is not expected to leave the
  // connection usable.
  for (const auto& c : cases) {
    Client client(bridge.port());
    auto head = client.upgrade(c.authorization, c.path);
    EXPECT_TRUE(head.starts_with(c.status)) << c.name << ": " << head;
  }
  // A request with a granted token but no Upgrade headers must get 400, not 101 or 401.
  Client broken(bridge.port());
  auto head =
      broken.request("GET /wg HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer granted\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 400 ")) << head;
}

// Replacing the tokens file after start must take effect on later connections: the new token
// upgrades and the dropped one is refused.
TEST(LabBridge, TokensAreReadAgainWhenTheFileChanges) {
  UdpTarget target;
  BridgeProcess bridge(target.port);
  bridge.setTokens("later\n");
  EXPECT_TRUE(Client(bridge.port())
                  .upgrade("Authorization: Bearer later\r\n")
                  .starts_with("HTTP/1.1 101 "));
  EXPECT_TRUE(Client(bridge.port())
                  .upgrade("Authorization: Bearer granted\r\n")
                  .starts_with("HTTP/1.1 401 "));
}

// With --fragment, one 10-byte datagram from the node side must reach the client as a non-final
// binary frame followed by a final continuation frame (opcode 0), with payloads that add up to 10
// bytes.
TEST(LabBridge, FragmentSwitchSplitsMessagesFromTheNode) {
  UdpTarget target;
  BridgeProcess bridge(target.port, {"--fragment"});
  Client client(bridge.port());
  ASSERT_TRUE(client.upgrade("Authorization: Bearer granted\r\n").starts_with("HTTP/1.1 101 "));
  client.sendFrame(2, pattern(10));
  Bytes datagram(64);
  socklen_t len = sizeof target.peer;
  ASSERT_EQ(::recvfrom(target.fd.get(), datagram.data(), datagram.size(), 0,
                       reinterpret_cast<sockaddr*>(&target.peer), &len),
            10);
  ::sendto(target.fd.get(), datagram.data(), 10, 0, reinterpret_cast<sockaddr*>(&target.peer), len);
  auto first = client.readFrame();
  EXPECT_FALSE(first.final);
  EXPECT_EQ(first.opcode, 2);
  auto second = client.readFrame();
  EXPECT_TRUE(second.final);
  EXPECT_EQ(second.opcode, 0);
  EXPECT_EQ(first.payload.size() + second.payload.size(), 10u);
}

}  // namespace
}  // namespace orvane::lab
