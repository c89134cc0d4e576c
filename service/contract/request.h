#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::contract {

// The text a signed API request is signed over: "req/1", the method in upper
// case, the path as sent, the body's SHA-256 in lower-case hex, the
// timestamp, the nonce and the counter, one per line, no final newline.
std::string CanonicalRequest(std::string_view method, std::string_view path, std::string_view body,
                             std::int64_t timestamp, std::uint64_t counter, std::string_view nonce);

// The Ed25519 signature of the canonical text in standard base64.
// `privateKey` is a 32-byte seed or the 64-byte seed-and-public-key form.
base::Result<std::string> SignRequest(std::span<const std::uint8_t> privateKey,
                                      std::string_view method, std::string_view path,
                                      std::int64_t timestamp, std::uint64_t counter,
                                      std::string_view body, std::string_view nonce);

}  // namespace orvane::contract
