#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/encoding.h"
#include "base/error.h"

namespace orvane::base {

// `n` bytes from the system's cryptographic random source. Failing to read
// it is not recoverable for a program that makes keys, so it aborts.
Bytes RandomBytes(std::size_t n);

inline constexpr std::size_t kSha256Size = 32;

Bytes Sha256(std::span<const std::uint8_t> data);

inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Plain Ed25519 (RFC 8032, no context or pre-hash). A key or signature of
// the wrong length does not verify; it is not an error.
bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

// `privateKey` is the 32-byte seed, or the 64-byte form (seed then public
// key) in which keys are usually kept; only the seed is used.
Result<Bytes> Ed25519Sign(std::span<const std::uint8_t> privateKey,
                          std::span<const std::uint8_t> message);

Result<Bytes> Ed25519PublicKey(std::span<const std::uint8_t> seed);

}  // namespace orvane::base
