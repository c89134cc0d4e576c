#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"
#include "hub/dial.h"
#include "wireguard/bind.h"

namespace orvane::ladder {

struct BridgeConfig {
  std::string Address;    // host:port of the node's TLS entry
  std::string PinSHA256;  // the certificate's SHA-256, 64 hexadecimal digits, any case
  std::string Token;      // bearer token of the upgrade
  std::chrono::steady_clock::duration Timeout{};  // dial, TLS and upgrade together; 0 means 8 s
  hub::SocketControl Control;                     // applied to the TCP socket before it connects
};

// Why a bridge could not be opened: the stage ("tcp", "tls", "pin" or
// "upgrade") tells the caller what to refresh.
struct StageError {
  std::string Stage;
  std::string Detail;
};

namespace stage {
inline constexpr const char* kTCP = "tcp";
inline constexpr const char* kTLS = "tls";
inline constexpr const char* kPin = "pin";
inline constexpr const char* kUpgrade = "upgrade";
}  // namespace stage

// An open TLS bridge as its owner holds it.
class Link {
 public:
  virtual ~Link() = default;
  virtual void Close() = 0;
  // Ends when the current connection fails.
  virtual base::Context Done() const = 0;
  // Why the current connection failed; none while it is up.
  virtual std::optional<base::Error> Err() const = 0;
  // Where the WireGuard device sends: "127.0.0.1:<port>".
  virtual std::string LocalAddr() const = 0;
  // A fresh connection to the node; the local socket and its port stay.
  virtual base::Status Reconnect(const base::Context& ctx) = 0;
  // Used by the next Reconnect; the current connection is not touched.
  virtual void UpdateConfig(BridgeConfig cfg) = 0;
  // The one local port whose datagrams are carried, and to which the
  // node's messages go; every other sender is dropped.
  virtual void Admit(std::uint16_t port) = 0;
  // The counters as text, when the link keeps any.
  virtual std::optional<std::string> Stats() const { return std::nullopt; }
};

class link;
class outbox;

// The local end of the bridge: a UDP socket on 127.0.0.1 whose datagrams
// from the admitted port go to the node one WebSocket message each, and
// whose node messages go back to that port. The socket outlives any number
// of connections (Reconnect).
//
// Threads: the local reader for the bridge's life; a writer and a reader
// per connection. mu_ is held only for reads and swaps, never during a
// dial or while joining a connection's threads.
class Bridge final : public Link {
 public:
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void Close() override;
  base::Context Done() const override;
  std::optional<base::Error> Err() const override;
  std::string LocalAddr() const override;
  base::Status Reconnect(const base::Context& ctx) override;
  void UpdateConfig(BridgeConfig cfg) override;
  void Admit(std::uint16_t port) override;
  std::optional<std::string> Stats() const override;

 private:
  friend base::Result<std::shared_ptr<Bridge>> OpenBridge(const base::Context&, BridgeConfig);
  friend class link;

  Bridge(BridgeConfig cfg, base::Fd udp, std::uint16_t port);
  void localReader();
  // Sends a node message to the admitted port, if any.
  void deliver(std::span<const std::uint8_t> payload);

  base::Fd udp_;
  const std::uint16_t port_;
  std::atomic<std::uint16_t> admitted_{0};  // 0 until the owner admits a sender
  const std::unique_ptr<outbox> out_;       // datagrams from the admitted port, for the node

  mutable std::mutex mu_;  // guards cfg_, link_ and closed_
  BridgeConfig cfg_;
  std::shared_ptr<link> link_;
  bool closed_ = false;

  std::atomic<std::uint64_t> fromLocal_{0};
  std::atomic<std::uint64_t> fromNode_{0};
  std::atomic<std::uint64_t> readErrors_{0};
  const base::Context life_;  // ends at Close: the local reader's pauses end with it
  std::jthread reader_;
};

// Dials, checks the pin, upgrades, and opens the local socket. Errors of
// the dial carry a StageError.
base::Result<std::shared_ptr<Bridge>> OpenBridge(const base::Context& ctx, BridgeConfig cfg);

// A bind that tells its owner the port of every socket it opens (also when
// it is re-opened), so the bridge can admit exactly that sender.
class AnnouncingBind final : public wireguard::Bind {
 public:
  AnnouncingBind(std::shared_ptr<wireguard::Bind> inner, std::function<void(std::uint16_t)> opened);

  base::Result<std::uint16_t> Open(std::uint16_t port) override;
  base::Status Close() override { return inner_->Close(); }
  base::Result<std::size_t> Receive(std::span<wireguard::Datagram> batch) override {
    return inner_->Receive(batch);
  }
  base::Status Send(std::span<const wireguard::Datagram> batch) override {
    return inner_->Send(batch);
  }
  base::Status SetMark(std::uint32_t mark) override { return inner_->SetMark(mark); }
  std::size_t BatchSize() const override { return inner_->BatchSize(); }
  // The bind underneath, for hooks that need its sockets.
  wireguard::Bind& inner() const { return *inner_; }

 private:
  const std::shared_ptr<wireguard::Bind> inner_;
  const std::function<void(std::uint16_t)> opened_;
};

}  // namespace orvane::ladder
