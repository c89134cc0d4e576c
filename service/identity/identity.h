#pragma once

#include <cstdint>
#include <string>

#include "base/encoding.h"
#include "base/json.h"

namespace orvane::identity {

// The device's keys, its registration and its request counter, kept as one
// JSON object.
struct Identity {
  base::Bytes api_seed;    // Ed25519 seed of the request-signing key
  base::Bytes tunnel_key;  // X25519 private key, the tunnel's WireGuard key
  std::string device_id;   // empty until the API registered the device
  std::string account_code;
  std::uint64_t counter = 0;  // the last request counter used

  bool Registered() const { return !device_id.empty(); }
  // Standard base64 of the public keys; empty when the key is unusable.
  std::string APIPublicKeyBase64() const;
  std::string TunnelPublicKeyBase64() const;
  // Both keys have their exact sizes.
  bool valid() const;

  // Fresh keys from the system's random source; not registered, counter 0.
  static Identity generate();
};

void to_json(base::Json& j, const Identity& id);
void from_json(const base::Json& j, Identity& id);

}  // namespace orvane::identity
