#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"
#include "ladder/ws.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace orvane::ladder {

// A TLS 1.3 client connection whose server is trusted by the SHA-256 pin of
// its leaf certificate alone (no authority, no name).
//
// Reads and writes may run on two threads at once: each SSL call is made
// under sslMu_ on a non-blocking socket, and the waiting for the socket
// happens outside the lock. Close wakes every waiter.
class tlsConn final : public Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs the handshake over a connected TCP socket, within the context.
  // Errors carry a StageError: "pin" for a certificate that is not the pin,
  // "tls" for anything else.
  static base::Result<std::unique_ptr<tlsConn>> Handshake(base::Fd tcp, const std::string& pin,
                                                          const base::Context& ctx);
  ~tlsConn() override;

  base::Result<std::size_t> Read(std::span<std::uint8_t> into) override;
  base::Status Write(std::span<const std::uint8_t> bytes) override;
  // Reads and writes fail with "i/o timeout" after it; none clears it.
  // Waits already under way keep the deadline they started with.
  void SetDeadline(std::optional<Clock::time_point> deadline);
  // Ends the connection and wakes every read and write. Idempotent.
  void Close();

 private:
  tlsConn(base::Fd tcp, base::Fd wake);
  // Waits until the socket is ready for `events`, the deadline passes or
  // the connection is closed.
  base::Status await(short events);
  // An SSL call's result: bytes moved, or the events to wait for, or an error.
  struct step {
    int moved = 0;
    short wait = 0;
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

}  // namespace orvane::ladder
