#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvane::net {

// A byte stream: a TLS connection, or bytes in memory.
class Stream {
 public:
  virtual ~Stream() = default;
  // At least one byte; 0 only at the end of the stream.
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> into) = 0;
  // Every byte, or an error.
  virtual base::Status Write(std::span<const std::uint8_t> bytes) = 0;
};

// Reads a stream through a buffer, so that bytes that arrived together with
// an HTTP answer's head stay for whoever reads the rest.
class BufferedReader {
 public:
  static constexpr std::size_t kSize = 32768;

  explicit BufferedReader(Stream& stream, std::size_t size = kSize);

  // Fills `into` completely; an error when the stream ends first.
  base::Status ReadFull(std::span<std::uint8_t> into);
  // Some bytes, buffered ones first; 0 only at the end of the stream.
  base::Result<std::size_t> ReadSome(std::span<std::uint8_t> into);
  // One line without its "\r\n" (or "\n"); a line longer than the buffer
  // is an error.
  base::Result<std::string> ReadLine();
  // Bytes read from the stream and not yet taken.
  std::size_t Buffered() const { return end_ - start_; }

 private:
  base::Status fill();
  std::size_t take(std::span<std::uint8_t> into);

  Stream& stream_;
  std::vector<std::uint8_t> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The error of a connection used after it was closed.
base::Error ClosedConnectionError();

}  // namespace orvane::net
