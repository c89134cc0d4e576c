#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "net/stream.h"

namespace orvane::ladder {

// WebSocket opcodes the bridge speaks.
namespace opcode {
inline constexpr std::uint8_t kContinuation = 0;
inline constexpr std::uint8_t kBinary = 2;
inline constexpr std::uint8_t kClose = 8;
inline constexpr std::uint8_t kPing = 9;
inline constexpr std::uint8_t kPong = 10;
}  // namespace opcode

// The largest message the bridge carries: one UDP datagram.
inline constexpr std::uint64_t kMaxMessage = 65535;

// One client frame (final, masked with fresh random bytes).
base::Bytes wsFrame(std::uint8_t op, std::span<const std::uint8_t> payload);

struct Frame {
  std::uint8_t Opcode = 0;
  base::Bytes Payload;
};

// One whole message from the node; fragments and messages longer than a
// datagram are refused.
base::Result<Frame> wsRead(net::BufferedReader& reader);

// What the node answered to the upgrade. `Status` is the HTTP status when a
// status line came back (also with an error), else 0; `Reader` holds any
// framed bytes that came with the answer.
struct Upgrade {
  std::unique_ptr<net::BufferedReader> Reader;
  int Status = 0;
  std::optional<base::Error> Error;
};

// Asks for the WebSocket on "/wg" with the bearer token.
Upgrade wsUpgrade(net::Stream& conn, const std::string& host, const std::string& token);

}  // namespace orvane::ladder
