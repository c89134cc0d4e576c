/*
 * Makes a certificate pin by hex-encoding the SHA-256 digest of the bytes.
 */
#include "contract/pin.h"

#include "base/crypto.h"

namespace orvane::contract {

std::string PinSHA256(std::span<const std::uint8_t> bytes) {
  return base::HexEncode(base::Sha256(bytes));
}

}  // namespace orvane::contract
