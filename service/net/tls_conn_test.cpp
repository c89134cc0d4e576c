// The TLS client, pinned and verified, against a TLS server of the test's
// own on loopback.

#include "net/tls_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "contract/pin.h"

namespace orvane::net {
namespace {

using namespace std::chrono_literals;

// A P-256 certificate and its key, made in memory: self-signed, or issued
// by `issuer` for the names in `altNames` ("DNS:…", "IP:…").
struct Identity {
  // A fresh P-256 key per Identity, so every certificate has its own key and pin.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), X509_free};

  explicit Identity(const char* commonName, const Identity* issuer = nullptr,
                    const char* altNames = nullptr) {
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), issuer ? 2 : 1);
    // Valid from a minute back to an hour ahead, so small clock differences don't matter.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // With no issuer, the issuer name and signing key are the certificate's own: self-signed.
    X509_set_issuer_name(cert.get(),
                         X509_get_subject_name(issuer ? issuer->cert.get() : cert.get()));
    X509_set_pubkey(cert.get(), key.get());
    X509V3_CTX ext;
    X509V3_set_ctx(&ext, issuer ? issuer->cert.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ext, nid, value);
      X509_add_ext(cert.get(), e, -1);
      X509_EXTENSION_free(e);
    };
    // Self-signed identities are marked CA so one can act as the trusted authority in
    // VerifiedByAuthorityAndName; issued ones are leaves.
    add(NID_basic_constraints, issuer ? "critical,CA:FALSE" : "critical,CA:TRUE");
    if (altNames) add(NID_subject_alt_name, altNames);
    X509_sign(cert.get(), issuer ? issuer->key.get() : key.get(), EVP_sha256());
  }

  // The same DER-then-PinSHA256 path as the client's fingerprint, so this pin passes checkPin.
  std::string pin() const {
    unsigned char* der = nullptr;
    int size = i2d_X509(cert.get(), &der);
    auto pin = contract::PinSHA256(std::span(der, static_cast<std::size_t>(size)));
    OPENSSL_free(der);
    return pin;
  }

  // The certificate as a PEM file in the test's temporary folder.
  std::string writePem(const std::string& name) const {
    // Written by name into gtest's temporary folder, replacing an earlier file of that name.
    auto path = (std::filesystem::path(::testing::TempDir()) / name).string();
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert.get());
    std::fclose(f);
    return path;
  }
};

// What the server does once a client connected.
enum class Then {
  Vanish,     // completes the handshake, then closes the socket at once
  SayHello,   // completes the handshake, sends "hello" and closes properly
  StaySilent  // never answers the handshake
};

// Accepts one connection on 127.0.0.1 and serves it as `then` says.
class Server {
 public:
  Server(const Identity& identity, Then then)
      : identity_(identity),
        then_(then),
        listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // sin_port stays 0, so bind picks a free port and getsockname reads it back for Dial.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    socklen_t size = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &size);
    address_ = addr;
    // The thread starts only once the address is known; jthread's destructor requests stop and
    // joins, which is what ends a StaySilent server.
    server_ = std::jthread([this](std::stop_token stop) { serveOnce(stop); });
  }

  // connect completes on the listen backlog even before the server thread accepts.
  base::Fd Dial() const {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_),
              0);
    return fd;
  }
  void WaitUntilGone() { server_.join(); }

 private:
  void serveOnce(std::stop_token stop) {
    base::Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Accepts but never speaks, keeping the socket open until stop is requested.
    if (then_ == Then::StaySilent) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
      return;
    }
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                          SSL_CTX_free);
    SSL_CTX_use_certificate(ctx.get(), identity_.cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), identity_.key.get());
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), conn.get());
    // conn's destructor closes the socket on return, so a Vanish server drops TCP right after the
    // handshake.
    if (SSL_accept(ssl.get()) != 1 || then_ == Then::Vanish) return;  // the client judges
    SSL_write(ssl.get(), "hello", 5);
    // SSL_shutdown sends TLS close_notify, which the client's Read reports as 0.
    SSL_shutdown(ssl.get());
  }  // the socket closes here, unread data and all

  // Held by reference: the Identity must outlive the Server.
  const Identity& identity_;
  Then then_;
  base::Fd listener_;
  sockaddr_in address_{};
  std::jthread server_;
};

// Each handshake here gets five seconds, so a stuck one fails instead of hanging.
base::Context fiveSeconds() { return base::Context::background().withTimeout(5s); }

// Writes to a peer that has gone fail with an error: they never raise
// SIGPIPE, which would end this process (it does not ignore the signal).
TEST(TlsConn, WritesToAVanishedPeerFailInsteadOfKillingTheProcess) {
  Identity node("node");
  Server server(node, Then::Vanish);
  auto conn = TlsConn::Pinned(server.Dial(), node.pin(), fiveSeconds());
  ASSERT_TRUE(conn) << conn.error().text();
  server.WaitUntilGone();

  // 16 KiB chunks, up to 100 of them 5 ms apart: the first writes may still fit in socket buffers,
  // and a later one must fail against the closed peer.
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
  Identity node("node");
  Server server(node, Then::Vanish);
  // 64 '0' characters, unlike node's pin, so checkPin refuses.
  auto conn = TlsConn::Pinned(server.Dial(), std::string(64, '0'), fiveSeconds());
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().as<CertificateRefused>(), nullptr) << conn.error().text();
  EXPECT_NE(conn.error().text().find("is not the catalog pin"), std::string::npos);
}

// The authority's chain and the name both decide; a proper close reads as
// the end of the stream.
TEST(TlsConn, VerifiedByAuthorityAndName) {
  Identity authority("Test Authority");
  Identity stranger("Other Authority");
  // Issued by the authority for one DNS name and one address, 127.0.0.1.
  Identity api("api", &authority, "DNS:api.orvane.test,IP:127.0.0.1");
  auto trusted = authority.writePem("authority.pem");
  auto untrusted = stranger.writePem("stranger.pem");
  struct Case {
    std::string host, caFile;
    bool accepted;
  };
  const Case cases[] = {
      {"api.orvane.test", trusted, true},    {"127.0.0.1", trusted, true},
      {"www.orvane.test", trusted, false},   {"127.0.0.2", trusted, false},
      {"api.orvane.test", untrusted, false},
  };
  for (const auto& c : cases) {
    // A new server per case, since each serves one connection.
    Server server(api, Then::SayHello);
    auto conn = TlsConn::Verified(server.Dial(), c.host, c.caFile, fiveSeconds());
    if (!c.accepted) {
      ASSERT_FALSE(conn) << c.host;
      EXPECT_NE(conn.error().as<CertificateRefused>(), nullptr)
          << c.host << ": " << conn.error().text();
      EXPECT_NE(conn.error().text().find("certificate verify failed"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(conn) << c.host << ": " << conn.error().text();
    std::string got;
    std::uint8_t buf[16];
    // Reads until close_notify shows as 0.
    for (;;) {
      auto n = (*conn)->Read(buf);
      ASSERT_TRUE(n) << n.error().text();
      if (*n == 0) break;
      got.append(buf, buf + *n);
    }
    EXPECT_EQ(got, "hello") << c.host;
  }
}

// Loading the file fails before any handshake; destroying the connection closes its socket, so the
// server's handshake ends and its thread can be joined.
TEST(TlsConn, AMissingTrustStoreIsAnError) {
  Identity api("api");
  Server server(api, Then::Vanish);
  auto conn =
      TlsConn::Verified(server.Dial(), "api.orvane.test", "/nonexistent/ca.pem", fiveSeconds());
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().text().find("trusted authorities"), std::string::npos)
      << conn.error().text();
}

TEST(TlsConn, ASilentServerEndsWithTheContext) {
  Identity api("api");
  Server server(api, Then::StaySilent);
  // Cancelled after 100 ms: handshake's cancellation hook closes the connection and await returns.
  auto ctx = base::Context::background().withCancel();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  auto conn = TlsConn::Verified(server.Dial(), "api.orvane.test", "", ctx);
  ASSERT_FALSE(conn);
  // No certificate ever arrived, so the verify result is still X509_V_OK and refusal is empty: the
  // error carries no kind.
  EXPECT_EQ(conn.error().as<CertificateRefused>(), nullptr);
}

}  // namespace
}  // namespace orvane::net
