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

namespace orvane::ladder {

// A byte stream: the bridge's TLS connection, or bytes in memory.
class Stream {
 public:
  virtual ~Stream() = default;
  // At least one byte; 0 only at the end of the stream.
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> into) = 0;
  // Every byte, or an error.
  virtual base::Status Write(std::span<const std::uint8_t> bytes) = 0;
};

// Reads a stream through a buffer, so that bytes that arrived together with
// an HTTP answer stay for the frame reader.
class BufferedReader {
 public:
  static constexpr std::size_t kSize = 32768;

  explicit BufferedReader(Stream& stream, std::size_t size = kSize);

  // Fills `into` completely; an error when the stream ends first.
  base::Status ReadFull(std::span<std::uint8_t> into);
  // One line without its "\r\n" (or "\n"); a line longer than the buffer
  // is an error.
  base::Result<std::string> ReadLine();
  // Bytes read from the stream and not yet taken.
  std::size_t Buffered() const { return end_ - start_; }

 private:
  base::Status fill();

  Stream& stream_;
  std::vector<std::uint8_t> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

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
base::Result<Frame> wsRead(BufferedReader& reader);

// What the node answered to the upgrade. `Status` is the HTTP status when a
// status line came back (also with an error), else 0; `Reader` holds any
// framed bytes that came with the answer.
struct Upgrade {
  std::unique_ptr<BufferedReader> Reader;
  int Status = 0;
  std::optional<base::Error> Error;
};

// Asks for the WebSocket on "/wg" with the bearer token.
Upgrade wsUpgrade(Stream& conn, const std::string& host, const std::string& token);

}  // namespace orvane::ladder
