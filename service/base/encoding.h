#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::base {

using Bytes = std::vector<std::uint8_t>;

// Standard base64 with padding (RFC 4648 §4).
std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict: only the standard alphabet, length a multiple of four, padding
// only at the end.
Result<Bytes> Base64Decode(std::string_view text);

std::string HexEncode(std::span<const std::uint8_t> bytes);
// Upper- or lower-case digits, an even count.
Result<Bytes> HexDecode(std::string_view text);

}  // namespace orvane::base
