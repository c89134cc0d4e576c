#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "wireguard/crypto.h"
#include "wireguard/ip.h"

namespace orvane::wireguard {

// Error kind of a refused configuration: the errno value that the
// configuration protocol answers with ("errno=22").
struct IpcError {
  int errnum = 0;
};
base::Error IpcFailure(int errnum, std::string message);
// The errno of an error from IpcSet/IpcGet (EIO when it carries none).
int IpcErrno(const base::Error& error);

struct PeerChange {
  Key publicKey{};
  bool remove = false;
  bool updateOnly = false;
  std::optional<Key> presharedKey;
  std::optional<Endpoint> endpoint;
  std::optional<std::uint16_t> persistentKeepalive;
  bool replaceAllowedIps = false;
  std::vector<IpPrefix> allowedIps;
};

// A whole "set" text, checked line by line before anything is applied, so
// a refused text changes nothing.
struct ConfigChange {
  std::optional<Key> privateKey;  // all zero bytes removes the key
  std::optional<std::uint16_t> listenPort;
  std::optional<std::uint32_t> fwmark;
  bool replacePeers = false;
  std::vector<PeerChange> peers;
};

// Appends a key as 64 lower-case hex digits, without a copy of its own.
void AppendKeyHex(SecretText& out, const Key& key);

// Parses the key=value lines of a "set" operation (without "set=1" and the
// closing blank line). Never throws; errors carry IpcError.
base::Result<ConfigChange> ParseConfigText(std::string_view text);

}  // namespace orvane::wireguard
