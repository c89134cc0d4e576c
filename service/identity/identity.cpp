/*
 * Derives public keys from an identity's two private keys and converts an identity to and from
 * JSON, with both keys stored as standard base64. Key sizes are not checked while decoding:
 * callers use valid() after decoding, and the manager replaces an identity that fails it.
 */
#include "identity/identity.h"

#include <algorithm>

#include "base/crypto.h"
#include "wireguard/crypto.h"

namespace orvane::identity {

namespace {

// Throws a JSON type error so that a key which is not base64 fails the whole decode, just as a
// mistyped field would.
base::Bytes decodeKey(const base::Json& j, const char* key) {
  std::string text;
  base::readOptional(j, key, text);
  auto bytes = base::Base64Decode(text);
  if (!bytes) {
    throw nlohmann::json::type_error::create(302, std::string(key) + ": " + bytes.error().text(),
                                             nullptr);
  }
  return *bytes;
}

}  // namespace

std::string Identity::APIPublicKeyBase64() const {
  // A seed of the wrong size gives an empty string rather than a key derived from bad input; a
  // failed derivation also gives an empty string.
  if (api_seed.size() != base::kEd25519SeedSize) return {};
  auto key = base::Ed25519PublicKey(api_seed);
  return key ? base::Base64Encode(*key) : std::string();
}

std::string Identity::TunnelPublicKeyBase64() const {
  if (tunnel_key.size() != wireguard::kKeySize) return {};
  wireguard::Key priv;
  // The size check above guarantees the bytes fill the fixed-size key exactly.
  std::copy(tunnel_key.begin(), tunnel_key.end(), priv.begin());
  auto pub = wireguard::PublicKeyOf(priv);
  // Wipes the temporary copy of the private key once the public key has been derived.
  wireguard::Wipe(priv);
  return base::Base64Encode(pub);
}

bool Identity::valid() const {
  return api_seed.size() == base::kEd25519SeedSize && tunnel_key.size() == wireguard::kKeySize;
}

Identity Identity::generate() {
  Identity id;
  id.api_seed = base::RandomBytes(base::kEd25519SeedSize);
  auto tunnel = wireguard::GeneratePrivateKey();
  id.tunnel_key.assign(tunnel.begin(), tunnel.end());
  // The generated key has already been copied into the identity, so the local copy is wiped.
  wireguard::Wipe(tunnel);
  return id;
}

void to_json(base::Json& j, const Identity& id) {
  j = base::Json::object();
  j["api_seed"] = base::Base64Encode(id.api_seed);
  j["tunnel_key"] = base::Base64Encode(id.tunnel_key);
  // Empty fields are left out, so an unregistered identity's JSON has no device_id key.
  base::putOmitEmpty(j, "device_id", id.device_id);
  base::putOmitEmpty(j, "account_code", id.account_code);
  j["counter"] = id.counter;
}

void from_json(const base::Json& j, Identity& id) {
  base::requireObject(j, "identity");
  id.api_seed = decodeKey(j, "api_seed");
  id.tunnel_key = decodeKey(j, "tunnel_key");
  base::readOptional(j, "device_id", id.device_id);
  base::readOptional(j, "account_code", id.account_code);
  // Absent fields keep their defaults, but a counter that is present and not a number fails the
  // decode.
  base::readOptional(j, "counter", id.counter);
}

}  // namespace orvane::identity
