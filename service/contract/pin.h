#pragma once

#include <span>
#include <string>

#include "base/encoding.h"

namespace orvane::contract {

// The pin of a certificate (or any bytes): their SHA-256 digest as 64
// lower-case hexadecimal digits, as the catalog's TLS entries carry it.
std::string PinSHA256(std::span<const std::uint8_t> bytes);

}  // namespace orvane::contract
