/*
 * A TLS client over a non-blocking TCP socket. open makes the socket non-blocking and creates the
 * wake eventfd and an SSL context; Pinned or Verified adds the trust settings, creates ssl_ and
 * runs handshake. Handshake, Read and Write each call OpenSSL under sslMu_, turn its return into a
 * step with result, and wait for the socket in await outside the lock. Close sets closed_, signals
 * the eventfd and shuts the socket down, which ends every await.
 */
#include "net/tls_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>

#include "contract/pin.h"

namespace orvane::net {

namespace {

// What the certificate check found; lives through one handshake.
struct pinCheck {
  // Compared as is with fingerprint's result in checkPin; lowerHex brings the caller's pin to
  // lower case first.
  std::string want;      // lower case
  // Read through the refusal callback after a failed handshake, to report it as
  // CertificateRefused.
  std::string mismatch;  // why the certificate is not the pin; empty when it is
};

std::string lowerHex(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The pin of the certificate's DER encoding; empty when encoding fails.
std::string fingerprint(X509* cert) {
  unsigned char* der = nullptr;
  int size = i2d_X509(cert, &der);
  if (size <= 0) return {};
  auto pin = contract::PinSHA256(std::span(der, static_cast<std::size_t>(size)));
  OPENSSL_free(der);
  return pin;
}

// Replaces the chain verification: the leaf certificate must be the pin.
int checkPin(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<pinCheck*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf == nullptr) {
    check->mismatch = "the node presented no certificate";
    return 0;
  }
  auto got = fingerprint(leaf);
  if (got != check->want) {
    // Only the first 16 characters of the fingerprint go into the message.
    check->mismatch = "certificate fingerprint " + got.substr(0, 16) + "… is not the catalog pin";
    return 0;
  }
  return 1;
}

// OpenSSL's socket BIO writes with write(2): a node that has closed its end
// would raise SIGPIPE and end a process that does not ignore it. This one
// is that BIO with its writes sent with MSG_NOSIGNAL instead.
int sendWithoutSignal(BIO* bio, const char* data, int size) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  errno = 0;
  auto sent = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  // Retry flags are reset, then set only when the send would block, so a full socket buffer shows
  // as SSL_ERROR_WANT_WRITE and the caller polls, while a closed peer gives a plain error.
  BIO_clear_retry_flags(bio);
  if (sent <= 0 && BIO_sock_should_retry(static_cast<int>(sent))) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

const BIO_METHOD* socketWithoutSigpipe() {
  // Built once as a function-local static, with every callback except write taken from the stock
  // socket BIO; nullptr when allocation fails, which attachSocket reports as failure.
  static const BIO_METHOD* method = [] {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    if (m == nullptr) return static_cast<BIO_METHOD*>(nullptr);
    BIO_meth_set_write(m, sendWithoutSignal);
    BIO_meth_set_read(m, BIO_meth_get_read(socket));
    BIO_meth_set_puts(m, BIO_meth_get_puts(socket));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(m, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(socket));
    return m;
  }();
  return method;
}

// Attaches `fd` (still owned by the caller) to `ssl` for both directions.
bool attachSocket(SSL* ssl, int fd) {
  const BIO_METHOD* method = socketWithoutSigpipe();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return false;
  // BIO_NOCLOSE leaves closing the fd to tcp_.
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  return true;
}

// Names go into the server name and the name check; anything that parses
// as an address is checked as one.
bool isDnsName(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) != 1 &&
         ::inet_pton(AF_INET6, host.c_str(), &address) != 1;
}

// Drains this thread's OpenSSL error queue into one "; "-separated text; empty when nothing was
// queued.
std::string sslErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

}  // namespace

TlsConn::TlsConn(base::Fd tcp, base::Fd wake) : tcp_(std::move(tcp)), wake_(std::move(wake)) {}

TlsConn::~TlsConn() {
  // Close signals the eventfd and shuts the socket down before the SSL objects are freed.
  Close();
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (sslCtx_ != nullptr) SSL_CTX_free(sslCtx_);
}

base::Result<std::unique_ptr<TlsConn>> TlsConn::open(base::Fd tcp) {
  // Non-blocking is required: each SSL call then returns at once with WANT_READ or WANT_WRITE, and
  // await does the waiting.
  int flags = ::fcntl(tcp.get(), F_GETFL);
  if (flags < 0 || ::fcntl(tcp.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return base::fail(base::systemError("fcntl", errno));
  }
  base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::fail(base::systemError("eventfd", errno));
  std::unique_ptr<TlsConn> conn(new TlsConn(std::move(tcp), std::move(wake)));

  ERR_clear_error();
  conn->sslCtx_ = SSL_CTX_new(TLS_client_method());
  if (conn->sslCtx_ == nullptr) return base::fail(sslErrors());
  // Lets a retried SSL_write pass its data from a different address than the first attempt.
  SSL_CTX_set_mode(conn->sslCtx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // An ALPN list of length-prefixed names: one 8-byte name, http/1.1.
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(conn->sslCtx_, kAlpn, sizeof kAlpn);
  // With SSL_VERIFY_PEER a failed certificate check ends the handshake instead of only being
  // recorded.
  SSL_CTX_set_verify(conn->sslCtx_, SSL_VERIFY_PEER, nullptr);
  return conn;
}

base::Result<std::unique_ptr<TlsConn>> TlsConn::Pinned(base::Fd tcp, const std::string& pinSHA256,
                                                       const base::Context& ctx) {
  auto conn = open(std::move(tcp));
  if (!conn) return conn;
  SSL_CTX* sslCtx = (*conn)->sslCtx_;
  SSL_CTX_set_min_proto_version(sslCtx, TLS1_3_VERSION);
  pinCheck check{lowerHex(pinSHA256), {}};
  // check lives in this frame, so the callback is removed again right after the handshake, before
  // check goes out of scope.
  SSL_CTX_set_cert_verify_callback(sslCtx, checkPin, &check);
  (*conn)->ssl_ = SSL_new(sslCtx);
  if ((*conn)->ssl_ == nullptr) return base::fail(sslErrors());
  auto shaken = (*conn)->handshake(ctx, [&] { return check.mismatch; });
  SSL_CTX_set_cert_verify_callback(sslCtx, nullptr, nullptr);
  if (!shaken) return base::fail(shaken.error());
  // The check runs only when a certificate came; a server without one
  // must not pass either.
  if (SSL_get0_peer_certificate((*conn)->ssl_) == nullptr) {
    return base::fail(base::Error::of(CertificateRefused{}, "the node presented no certificate"));
  }
  return conn;
}

base::Result<std::unique_ptr<TlsConn>> TlsConn::Verified(base::Fd tcp, const std::string& host,
                                                         const std::string& caFile,
                                                         const base::Context& ctx) {
  auto conn = open(std::move(tcp));
  if (!conn) return conn;
  SSL_CTX* sslCtx = (*conn)->sslCtx_;
  // Every setting goes on the context before SSL_new, which copies them.
  SSL_CTX_set_min_proto_version(sslCtx, TLS1_2_VERSION);
  int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(sslCtx)
                              : SSL_CTX_load_verify_file(sslCtx, caFile.c_str());
  if (loaded != 1) return base::fail("loading the trusted authorities: " + sslErrors());
  (*conn)->ssl_ = SSL_new(sslCtx);
  SSL* ssl = (*conn)->ssl_;
  if (ssl == nullptr) return base::fail(sslErrors());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must be a whole leftmost label: "*.orvane.test" can match, "a*.orvane.test" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = isDnsName(host);
  bool expected = named ? SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                              SSL_set1_host(ssl, host.c_str()) == 1
                        : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (!expected) return base::fail("bad server name " + host);
  auto shaken = (*conn)->handshake(ctx, [ssl] {
    // X509_V_OK means chain and name passed, so the handshake failed for another reason and keeps
    // its own error.
    long verdict = SSL_get_verify_result(ssl);
    if (verdict == X509_V_OK) return std::string();
    return "certificate verify failed: " + std::string(X509_verify_cert_error_string(verdict));
  });
  if (!shaken) return base::fail(shaken.error());
  return conn;
}

base::Status TlsConn::handshake(const base::Context& ctx,
                                const std::function<std::string()>& refusal) {
  if (!attachSocket(ssl_, tcp_.get())) return base::fail(sslErrors());
  // The context's deadline bounds the whole handshake, and its cancellation closes the connection,
  // which makes await return the closed-connection error.
  SetDeadline(ctx.deadline());
  auto stop = ctx.onCancel([this] { Close(); });
  for (;;) {
    step s;
    {
      std::lock_guard lock(sslMu_);
      s = result(SSL_connect(ssl_), "handshake");
    }
    // SSL_connect returned 1: result gives moved 1 and no events to wait for, so the handshake is
    // done.
    if (!s.error && !s.ended && s.wait == 0) return {};
    if (s.ended) s.error = base::Error("handshake: the connection ended");
    if (!s.error) {
      if (auto ready = await(s.wait); ready)
        continue;
      else
        s.error = ready.error();
    }
    // Every failure asks refusal first, so a refused certificate is reported as CertificateRefused
    // with its reason instead of OpenSSL's text.
    if (auto why = refusal(); !why.empty()) {
      return base::fail(base::Error::of(CertificateRefused{}, why));
    }
    return base::fail(*s.error);
  }
}

TlsConn::step TlsConn::result(int ret, const char* what) {
  // A positive return is the bytes moved, or 1 from SSL_connect; WANT_READ and WANT_WRITE become
  // poll events, ZERO_RETURN is the peer's TLS close.
  if (ret > 0) return {ret, 0, false, {}};
  int err = SSL_get_error(ssl_, ret);
  switch (err) {
    case SSL_ERROR_WANT_READ:
      return {0, POLLIN, false, {}};
    case SSL_ERROR_WANT_WRITE:
      return {0, POLLOUT, false, {}};
    case SSL_ERROR_ZERO_RETURN:
      return {0, 0, true, {}};
    case SSL_ERROR_SYSCALL: {
      // errno is saved before sslErrors makes OpenSSL calls. Queued OpenSSL text wins, then errno
      // when ret is negative; otherwise the peer dropped TCP without a TLS close, an error rather
      // than an end.
      int saved = errno;
      auto text = sslErrors();
      if (!text.empty()) return {0, 0, false, base::Error(std::string(what) + ": " + text)};
      if (saved != 0 && ret < 0) return {0, 0, false, base::systemError(what, saved)};
      return {0, 0, false, base::Error(std::string(what) + ": the connection ended")};
    }
    default: {
      auto text = sslErrors();
      return {0, 0, false,
              base::Error(std::string(what) + ": " + (text.empty() ? "failed" : text))};
    }
  }
}

base::Status TlsConn::await(short events) {
  for (;;) {
    if (closed_) return base::fail(ClosedConnectionError());
    int timeout = -1;
    // 0 ticks means no deadline, so poll waits with no timeout.
    if (auto ticks = deadline_.load(); ticks != 0) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning at 0; capped at 60 000 ms, which
      // fits an int, and a poll that times out loops, recomputes and ends in "i/o timeout" once
      // nothing is left.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          Clock::time_point(Clock::duration(ticks)) - Clock::now());
      if (left.count() <= 0) return base::fail("i/o timeout");
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    pollfd fds[2] = {{tcp_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::fail(base::systemError("poll", errno));
    // The eventfd is never read, so once Close signals it every later poll sees it too.
    if (fds[1].revents != 0 || closed_) return base::fail(ClosedConnectionError());
    if (fds[0].revents != 0) return {};
  }
}

base::Result<std::size_t> TlsConn::Read(std::span<std::uint8_t> into) {
  for (;;) {
    step s;
    {
      std::lock_guard lock(sslMu_);
      if (closed_) return base::fail(ClosedConnectionError());
      // Stale errors are cleared so result's sslErrors reports only this call's.
      ERR_clear_error();
      s = result(SSL_read(ssl_, into.data(),
                          static_cast<int>(std::min<std::size_t>(into.size(), 1 << 30))),
                 "read");
    }
    // Bytes are returned at once, even fewer than asked; 0 comes only from the peer's TLS close.
    if (s.moved > 0) return static_cast<std::size_t>(s.moved);
    if (s.ended) return 0;
    if (s.error) return base::fail(*s.error);
    if (auto ready = await(s.wait); !ready) return base::fail(ready.error());
  }
}

base::Status TlsConn::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    step s;
    {
      std::lock_guard lock(sslMu_);
      if (closed_) return base::fail(ClosedConnectionError());
      ERR_clear_error();
      s = result(SSL_write(ssl_, bytes.data(),
                           static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30))),
                 "write");
    }
    if (s.moved > 0) {
      // A partial write advances past the bytes sent and loops for the rest.
      bytes = bytes.subspan(static_cast<std::size_t>(s.moved));
      continue;
    }
    if (s.ended) return base::fail("write: the connection ended");
    if (s.error) return base::fail(*s.error);
    if (auto ready = await(s.wait); !ready) return ready;
  }
  return {};
}

void TlsConn::SetDeadline(std::optional<Clock::time_point> deadline) {
  // Kept as raw clock ticks in an atomic; nullopt stores 0, no deadline.
  deadline_ = deadline ? deadline->time_since_epoch().count() : 0;
}

void TlsConn::Close() {
  // exchange lets only the first call signal and shut down.
  if (closed_.exchange(true)) return;
  // Both steps wake pollers: the eventfd write through wake_, and shutdown by ending the socket
  // for both directions.
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  ::shutdown(tcp_.get(), SHUT_RDWR);
}

}  // namespace orvane::net
