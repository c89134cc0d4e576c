#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "wireguard/bind.h"
#include "wireguard/crypto.h"

namespace orvane::ladder {

using Key = wireguard::Key;
using Duration = std::chrono::steady_clock::duration;

// How the engine's WireGuard sockets are made and kept out of the tunnel.
struct SocketHooks {
  // Called on every freshly opened WireGuard bind.
  std::function<base::Status(wireguard::Bind&)> Protect;
  std::uint32_t Fwmark = 0;  // set on every WireGuard socket when not 0
  // Replaces the default UDP bind.
  std::function<std::shared_ptr<wireguard::Bind>()> NewBind;
};

// Told the local port of every bind a knock opens, so that a bridge can
// accept that bind's datagrams and no others.
using BindOpened = std::function<void(std::uint16_t port)>;

struct KnockParams {
  Key PrivateKey{};
  Key NodePublicKey{};
  std::string Endpoint;    // host:port
  Duration Window{};       // 0 means 2 s
  Duration SecondAfter{};  // 0 means 1 s; negative means no second knock
  SocketHooks Sockets;
  BindOpened OnBind;  // may be empty
};

struct KnockResult {
  Duration Elapsed{};
  bool Answered = false;
};

// Does the WireGuard server at the endpoint complete a handshake with this
// device's key right now? A throw-away device in memory per single knock; a
// second one joins after `SecondAfter`. Never fails: a refused key, a
// silent port and a broken knock all read as no answer. Returns at once
// when the context ends, and leaves nothing running.
KnockResult Knock(const base::Context& ctx, const KnockParams& params);

// Whether a device's "get" text shows a completed handshake.
bool hasHandshake(std::string_view text);

}  // namespace orvane::ladder
