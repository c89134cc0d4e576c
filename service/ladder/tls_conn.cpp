/*
 * Handshake builds a TLS 1.3 client over a non-blocking TCP socket and accepts the server only
 * when the SHA-256 pin of its leaf certificate equals the given one, with no chain or name check.
 * Each SSL call goes to result, which turns its return into bytes moved, poll events to wait for,
 * or an error; await then polls the socket and an eventfd until the socket is ready, the deadline
 * passes or Close fires. Read and Write repeat that cycle and hold sslMu_ only around the SSL
 * call, so one can wait while the other runs. Writes go through a socket BIO that sends with
 * MSG_NOSIGNAL.
 */
#include "ladder/tls_conn.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>

#include "contract/pin.h"
#include "ladder/bridge.h"

namespace orvane::ladder {

namespace {

// What the certificate check found; lives through one handshake.
struct pinCheck {
  std::string want;      // lower case
  std::string mismatch;  // why the certificate is not the pin; empty when it is
};

// Puts the pin into the lower case that pinCheck::want is kept in, going through unsigned char so
// std::tolower never sees a negative value.
std::string lowerHex(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// i2d_X509 with a null output pointer allocates the DER buffer itself, which is released with
// OPENSSL_free after hashing; a failed encoding yields an empty string.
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
  // arg is the pinCheck registered in Handshake; recording the reason in mismatch lets Handshake
  // report a pin failure instead of the generic handshake error that follows a return of 0.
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
  // Cleared so BIO_sock_should_retry judges the errno of this send, not one left by an earlier
  // call.
  errno = 0;
  auto sent = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  // A retryable failure is flagged so SSL_get_error reports SSL_ERROR_WANT_WRITE, which result
  // turns into a POLLOUT wait.
  if (sent <= 0 && BIO_sock_should_retry(static_cast<int>(sent))) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

const BIO_METHOD* socketWithoutSigpipe() {
  // Built once on first use and shared by every connection; it copies everything but write from
  // the stock socket BIO. If BIO_meth_new fails the null is kept, and every later attachSocket
  // fails.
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
  // BIO_NOCLOSE leaves closing the descriptor to tcp_; SSL_set_bio gives the one BIO to ssl_ for
  // both directions, so SSL_free releases it.
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  return true;
}

std::string sslErrors() {
  std::string text;
  // Drains the whole error queue, joining entries with "; "; an empty queue gives an empty string.
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

base::Error stageError(const char* stage, std::string detail) {
  return base::Error::of(StageError{stage, detail},
                         "tls path: " + std::string(stage) + ": " + detail);
}

}  // namespace

tlsConn::tlsConn(base::Fd tcp, base::Fd wake) : tcp_(std::move(tcp)), wake_(std::move(wake)) {}

tlsConn::~tlsConn() {
  Close();
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (sslCtx_ != nullptr) SSL_CTX_free(sslCtx_);
}

base::Result<std::unique_ptr<tlsConn>> tlsConn::Handshake(base::Fd tcp, const std::string& pin,
                                                          const base::Context& ctx) {
  // Non-blocking because all waiting is done by await with poll, where a deadline or Close can cut
  // it short.
  int flags = ::fcntl(tcp.get(), F_GETFL);
  if (flags < 0 || ::fcntl(tcp.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return base::fail(stageError(stage::kTLS, base::systemError("fcntl", errno).text()));
  }
  base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::fail(stageError(stage::kTLS, base::systemError("eventfd", errno).text()));
  std::unique_ptr<tlsConn> conn(new tlsConn(std::move(tcp), std::move(wake)));

  // Clears errors left by earlier OpenSSL use on this thread so they do not end up in this
  // handshake's error text.
  ERR_clear_error();
  conn->sslCtx_ = SSL_CTX_new(TLS_client_method());
  if (conn->sslCtx_ == nullptr) return base::fail(stageError(stage::kTLS, sslErrors()));
  SSL_CTX_set_min_proto_version(conn->sslCtx_, TLS1_3_VERSION);
  SSL_CTX_set_mode(conn->sslCtx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // ALPN wire form: one length byte, 8, followed by the protocol name.
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(conn->sslCtx_, kAlpn, sizeof kAlpn);
  // check lives on this stack frame while the context holds its address, which is why the callback
  // is removed before returning.
  pinCheck check{lowerHex(pin), {}};
  // The callback replaces OpenSSL's own chain verification; with SSL_VERIFY_PEER its 0 aborts the
  // handshake.
  SSL_CTX_set_verify(conn->sslCtx_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(conn->sslCtx_, checkPin, &check);
  conn->ssl_ = SSL_new(conn->sslCtx_);
  if (conn->ssl_ == nullptr || !attachSocket(conn->ssl_, conn->tcp_.get())) {
    return base::fail(stageError(stage::kTLS, sslErrors()));
  }

  conn->SetDeadline(ctx.deadline());
  // Cancelling the context closes the connection, which wakes await and ends the loop with a
  // closed-connection error.
  auto stop = ctx.onCancel([raw = conn.get()] { raw->Close(); });
  for (;;) {
    step s;
    {
      std::lock_guard lock(conn->sslMu_);
      s = conn->result(SSL_connect(conn->ssl_), "handshake");
    }
    if (!s.error && s.wait == 0) break;
    if (!s.error) {
      if (auto ready = conn->await(s.wait); ready)
        continue;
      else
        s.error = ready.error();
    }
    // A recorded mismatch takes precedence over the SSL error text, so a wrong certificate is
    // reported under stage::kPin.
    if (!check.mismatch.empty()) return base::fail(stageError(stage::kPin, check.mismatch));
    return base::fail(stageError(stage::kTLS, s.error->text()));
  }
  // The check runs only when a certificate came; a server without one
  // must not pass either.
  if (SSL_get0_peer_certificate(conn->ssl_) == nullptr) {
    return base::fail(stageError(stage::kPin, "the node presented no certificate"));
  }
  SSL_CTX_set_cert_verify_callback(conn->sslCtx_, nullptr, nullptr);
  return conn;
}

tlsConn::step tlsConn::result(int ret, const char* what) {
  // A positive return is the byte count (or success for SSL_connect), with nothing to wait for.
  if (ret > 0) return {ret, 0, {}};
  int err = SSL_get_error(ssl_, ret);
  switch (err) {
    case SSL_ERROR_WANT_READ:
      return {0, POLLIN, {}};
    case SSL_ERROR_WANT_WRITE:
      return {0, POLLOUT, {}};
    case SSL_ERROR_ZERO_RETURN:
      return {0, 0, base::Error(std::string(what) + ": the connection ended")};
    case SSL_ERROR_SYSCALL: {
      // errno is captured before any further library call. A queued error wins; otherwise a
      // negative return with errno set is a system error, and anything else, such as a return of
      // 0, means the peer ended the connection.
      int saved = errno;
      auto text = sslErrors();
      if (!text.empty()) return {0, 0, base::Error(std::string(what) + ": " + text)};
      if (saved != 0 && ret < 0) return {0, 0, base::systemError(what, saved)};
      return {0, 0, base::Error(std::string(what) + ": the connection ended")};
    }
    default: {
      auto text = sslErrors();
      return {0, 0, base::Error(std::string(what) + ": " + (text.empty() ? "failed" : text))};
    }
  }
}

base::Status tlsConn::await(short events) {
  for (;;) {
    if (closed_) return base::fail(ClosedConnectionError());
    int timeout = -1;
    // The poll timeout is the time left rounded up to whole milliseconds and capped at 60 s: with
    // 150.2 ms left poll waits 151 ms, and after it times out the next pass finds nothing left and
    // fails with "i/o timeout". Zero ticks means no deadline and poll waits without limit.
    if (auto ticks = deadline_.load(); ticks != 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          Clock::time_point(Clock::duration(ticks)) - Clock::now());
      if (left.count() <= 0) return base::fail("i/o timeout");
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    pollfd fds[2] = {{tcp_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    // An interrupted poll is retried with a freshly computed timeout.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::fail(base::systemError("poll", errno));
    // The wake eventfd is checked before the socket, so Close wins even when the socket became
    // ready at the same moment.
    if (fds[1].revents != 0 || closed_) return base::fail(ClosedConnectionError());
    if (fds[0].revents != 0) return {};
  }
}

base::Result<std::size_t> tlsConn::Read(std::span<std::uint8_t> into) {
  for (;;) {
    step s;
    {
      std::lock_guard lock(sslMu_);
      // Checked under the lock, so no SSL call starts on a closed connection.
      if (closed_) return base::fail(ClosedConnectionError());
      ERR_clear_error();
      // SSL_read takes an int, so the request is clamped to 1 GiB; fewer bytes read are returned
      // as they are.
      s = result(SSL_read(ssl_, into.data(),
                          static_cast<int>(std::min<std::size_t>(into.size(), 1 << 30))),
                 "read");
    }
    if (s.moved > 0) return static_cast<std::size_t>(s.moved);
    if (s.error) return base::fail(*s.error);
    if (auto ready = await(s.wait); !ready) return base::fail(ready.error());
  }
}

base::Status tlsConn::Write(std::span<const std::uint8_t> bytes) {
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
      // Partial writes advance the span until every byte is sent; ACCEPT_MOVING_WRITE_BUFFER lets
      // a retried call pass a buffer at another address.
      bytes = bytes.subspan(static_cast<std::size_t>(s.moved));
      continue;
    }
    if (s.error) return base::fail(*s.error);
    if (auto ready = await(s.wait); !ready) return ready;
  }
  return {};
}

void tlsConn::SetDeadline(std::optional<Clock::time_point> deadline) {
  // Kept as raw ticks in an atomic so await on another thread reads it without the mutex; nullopt
  // stores 0.
  deadline_ = deadline ? deadline->time_since_epoch().count() : 0;
}

void tlsConn::Close() {
  // exchange lets only the first call act; later ones return at once.
  if (closed_.exchange(true)) return;
  // The eventfd write wakes every await polling it, and shutdown makes further socket I/O fail;
  // (void)! discards the write result.
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  ::shutdown(tcp_.get(), SHUT_RDWR);
}

}  // namespace orvane::ladder
