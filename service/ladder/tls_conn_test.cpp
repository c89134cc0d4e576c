// The pinned TLS client against a TLS server of the test's own on loopback.

#include "ladder/tls_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "contract/pin.h"
#include "ladder/bridge.h"

namespace orvane::ladder {
namespace {

using namespace std::chrono_literals;

// A self-signed P-256 certificate and its key, made in memory.
struct Identity {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), X509_free};

  Identity() {
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("node"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
  }

  std::string pin() const {
    unsigned char* der = nullptr;
    int size = i2d_X509(cert.get(), &der);
    auto pin = contract::PinSHA256(std::span(der, static_cast<std::size_t>(size)));
    OPENSSL_free(der);
    return pin;
  }
};

// Accepts one connection on 127.0.0.1, completes the TLS handshake and then
// closes the socket at once, as a node that goes away does.
class VanishingServer {
 public:
  VanishingServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    socklen_t size = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &size);
    address_ = addr;
    server_ = std::jthread([this] { serveOnce(); });
  }

  base::Fd Dial() const {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_),
              0);
    return fd;
  }
  void WaitUntilGone() { server_.join(); }
  std::string pin() const { return identity_.pin(); }

 private:
  void serveOnce() {
    base::Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                           SSL_CTX_free);
    SSL_CTX_use_certificate(ctx.get(), identity_.cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), identity_.key.get());
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), conn.get());
    (void)SSL_accept(ssl.get());  // the client judges the handshake
  }  // the socket closes here, unread data and all

  Identity identity_;
  base::Fd listener_;
  sockaddr_in address_{};
  std::jthread server_;
};

// Writes to a peer that has gone fail with an error: they never raise
// SIGPIPE, which would end this process (it does not ignore the signal).
TEST(TlsConn, WritesToAVanishedNodeFailInsteadOfKillingTheProcess) {
  VanishingServer server;
  auto conn = tlsConn::Handshake(server.Dial(), server.pin(),
                                 base::Context::background().withTimeout(5s));
  ASSERT_TRUE(conn) << conn.error().text();
  server.WaitUntilGone();

  std::vector<std::uint8_t> chunk(16 * 1024, 0x5a);
  base::Status written;
  for (int i = 0; i < 100 && written; ++i) {
    written = (*conn)->Write(chunk);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(written) << "writes to a closed connection kept succeeding";
  EXPECT_NE(written.error().text().find("write"), std::string::npos) << written.error().text();
}

TEST(TlsConn, AServerThatIsNotThePinIsRefused) {
  VanishingServer server;
  auto conn = tlsConn::Handshake(server.Dial(), std::string(64, '0'),
                                 base::Context::background().withTimeout(5s));
  ASSERT_FALSE(conn);
  const auto* stage = conn.error().as<StageError>();
  ASSERT_TRUE(stage) << conn.error().text();
  EXPECT_EQ(stage->Stage, stage::kPin);
}

}  // namespace
}  // namespace orvane::ladder
