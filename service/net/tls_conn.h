#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"
#include "net/stream.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace orvane::net {

// The server's certificate was not the one trusted; the error's text says
// why. Other handshake errors carry no kind.
struct CertificateRefused {};

// A TLS client connection over a connected TCP socket.
//
// Reads and writes may run on two threads at once: each SSL call is made
// under sslMu_ on a non-blocking socket, and the waiting for the socket
// happens outside the lock. Close wakes every waiter.
class TlsConn final : public Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // TLS 1.3 with a server trusted by the SHA-256 pin of its leaf
  // certificate alone: no authority, no name, no server name indication.
  static base::Result<std::unique_ptr<TlsConn>> Pinned(base::Fd tcp, const std::string& pinSHA256,
                                                       const base::Context& ctx);
  // TLS 1.2 or later with a server whose chain leads to a trusted authority
  // and whose certificate names `host` (a DNS name, also sent as the server
  // name, or an IP address). The authorities are those of `caFile`, or the
  // system's trust store when it is empty.
  static base::Result<std::unique_ptr<TlsConn>> Verified(base::Fd tcp, const std::string& host,
                                                         const std::string& caFile,
                                                         const base::Context& ctx);
  ~TlsConn() override;

  // 0 once the server has closed the connection properly; a connection cut
  // without TLS's close is an error.
  base::Result<std::size_t> Read(std::span<std::uint8_t> into) override;
  base::Status Write(std::span<const std::uint8_t> bytes) override;
  // Reads and writes fail with "i/o timeout" after it; none clears it.
  // Waits already under way keep the deadline they started with.
  void SetDeadline(std::optional<Clock::time_point> deadline);
  // Ends the connection and wakes every read and write. Idempotent.
  void Close();

 private:
  TlsConn(base::Fd tcp, base::Fd wake);
  static base::Result<std::unique_ptr<TlsConn>> open(base::Fd tcp);
  // Runs the handshake on ssl_ within the context; `refusal` says why the
  // certificate check failed, when it did.
  base::Status handshake(const base::Context& ctx, const std::function<std::string()>& refusal);
  // Waits until the socket is ready for `events`, the deadline passes or
  // the connection is closed.
  base::Status await(short events);
  // An SSL call's result: bytes moved, the events to wait for, the end of
  // the stream, or an error.
  struct step {
    int moved = 0;
    short wait = 0;
    bool ended = false;
    std::optional<base::Error> error;
  };
  step result(int ret, const char* what);

  base::Fd tcp_;
  const base::Fd wake_;  // an eventfd that Close signals
  std::atomic<bool> closed_{false};
  std::atomic<Clock::rep> deadline_{0};  // ticks since the clock's epoch; 0 = none

  std::mutex sslMu_;  // guards every call on ssl_
  SSL_CTX* sslCtx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace orvane::net
