#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/fd.h"
#include "wireguard/cookie.h"
#include "wireguard/messages.h"
#include "wireguard/noise.h"

namespace orvane::wireguard::testing {

// A party on a UDP socket of its own on 127.0.0.1 that writes handshake
// messages by hand: what a peer (or someone who captured its datagrams)
// can put on the wire, and what comes back to it.
class RawPeer {
 public:
  explicit RawPeer(const Key& privateKey = GeneratePrivateKey())
      : identity_{privateKey, PublicKeyOf(privateKey)},
        socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in self = loopback(0);
    ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&self), sizeof self);
    socklen_t length = sizeof self;
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&self), &length);
    port_ = ntohs(self.sin_port);
  }

  const Key& PublicKey() const { return identity_.publicKey; }
  std::uint16_t Port() const { return port_; }

  // A complete initiation to `responder`, stamped with `at`, with mac1.
  InitiationBytes Initiation(const Key& responder, Wall::time_point at) const {
    InitiatorState state;
    auto message = CreateInitiation(identity_, responder, 7, Timestamp(at), state);
    state.Wipe();
    auto bytes = Encode(*message);
    CookieJar jar;
    jar.SetRemotePublicKey(responder);
    jar.Stamp(bytes, Steady::now());
    return bytes;
  }

  void SendTo(std::uint16_t port, std::span<const std::uint8_t> datagram) const {
    sockaddr_in to = loopback(port);
    ::sendto(socket_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
  }

  // The next datagram that reaches this socket within `limit`.
  std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds limit) const {
    pollfd wait{socket_.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    std::vector<std::uint8_t> datagram(kMaxMessageSize);
    auto got = ::recv(socket_.get(), datagram.data(), datagram.size(), 0);
    if (got < 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(got));
    return datagram;
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  StaticIdentity identity_;
  base::Fd socket_;
  std::uint16_t port_ = 0;
};

}  // namespace orvane::wireguard::testing
