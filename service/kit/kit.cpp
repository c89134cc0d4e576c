/*
 * Turns the build's compiled-in values into strings and lists, and reports whether a kit is
 * carried. TenantKey rebuilds a 64-byte Ed25519 private key: it hex-decodes two 32-byte shares,
 * XORs them into a seed and appends the public key derived from that seed. A wrong share count,
 * size or decode gives an empty result.
 */
#include "kit/kit.h"

#include "base/crypto.h"
#include "kit/kit_values.h"

namespace orvane::kit {

namespace {

// The generated lists end with an empty entry so they are never empty arrays.
template <size_t N>
std::vector<std::string> listOf(const std::string_view (&items)[N]) {
  std::vector<std::string> out;
  for (auto item : items) {
    // Drops empty entries, so a list holding only its terminating entry yields an empty vector,
    // and Carried then reports false.
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

}  // namespace

std::string NetworkID() { return std::string(values::kNetworkID); }
std::string APIBase() { return std::string(values::kAPIBase); }
std::vector<std::string> TrustRoots() { return listOf(values::kTrustRoots); }
std::string Version() { return std::string(values::kVersion); }
std::string BuildID() { return std::string(values::kBuildID); }

bool Carried() { return !NetworkID().empty() && !APIBase().empty() && !TrustRoots().empty(); }

base::Bytes TenantKey() {
  auto shares = listOf(values::kTenantSeedShares);
  // Exactly two shares are needed; none, one or three give an empty key.
  if (shares.size() != 2) return {};
  auto a = base::HexDecode(shares[0]);
  auto b = base::HexDecode(shares[1]);
  if (!a || !b || a->size() != 32 || b->size() != 32) return {};
  base::Bytes seed(32);
  // Neither share alone is the seed; only their byte-by-byte XOR is.
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = (*a)[i] ^ (*b)[i];
  auto publicKey = base::Ed25519PublicKey(seed);
  if (!publicKey) return {};
  seed.insert(seed.end(), publicKey->begin(), publicKey->end());
  return seed;
}

}  // namespace orvane::kit
