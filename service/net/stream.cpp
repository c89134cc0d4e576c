/*
 * Buffers a Stream for reading: start_ and end_ mark the unread bytes in buf_, fill appends more
 * from the stream behind them, take hands them out, and ReadFull, ReadSome and ReadLine are built
 * on these two.
 */
#include "net/stream.h"

#include <algorithm>
#include <cstring>

namespace orvane::net {

BufferedReader::BufferedReader(Stream& stream, std::size_t size) : stream_(stream), buf_(size) {}

// An empty buffer restarts at offset 0, and a buffer whose tail is full moves its unread bytes to
// the front, so the read gets free space unless unread bytes fill everything, which ReadLine rules
// out before calling. A read of 0 bytes is an error here.
base::Status BufferedReader::fill() {
  if (start_ == end_) start_ = end_ = 0;
  if (end_ == buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto n = stream_.Read(std::span(buf_).subspan(end_));
  if (!n) return base::fail(n.error());
  if (*n == 0) return base::fail("the connection ended");
  end_ += *n;
  return {};
}

std::size_t BufferedReader::take(std::span<std::uint8_t> into) {
  auto n = std::min(into.size(), end_ - start_);
  std::memcpy(into.data(), buf_.data() + start_, n);
  start_ += n;
  return n;
}

base::Status BufferedReader::ReadFull(std::span<std::uint8_t> into) {
  while (!into.empty()) {
    if (start_ == end_) {
      if (auto filled = fill(); !filled) return filled;
    }
    into = into.subspan(take(into));
  }
  return {};
}

base::Result<std::size_t> BufferedReader::ReadSome(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  if (start_ != end_) return take(into);
  // With nothing buffered, the read goes straight into the caller's span.
  return stream_.Read(into);
}

base::Result<std::string> BufferedReader::ReadLine() {
  std::size_t scanned = start_;
  for (;;) {
    auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(scanned);
    auto stop = buf_.begin() + static_cast<std::ptrdiff_t>(end_);
    auto nl = std::find(begin, stop, std::uint8_t('\n'));
    if (nl != stop) {
      std::string line(buf_.begin() + static_cast<std::ptrdiff_t>(start_), nl);
      start_ = static_cast<std::size_t>(nl - buf_.begin()) + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (start_ == 0 && end_ == buf_.size()) return base::fail("an answer line is too long");
    // scanned is kept relative to start_ across fill, which may move the unread bytes: start_ 100
    // and end_ 32768 give 32668, and after the move the search resumes at 0 + 32668, past the
    // bytes already searched.
    scanned = end_ - start_;
    if (auto filled = fill(); !filled) return std::unexpected(filled.error());
    scanned += start_;
  }
}

base::Error ClosedConnectionError() { return base::Error("use of closed network connection"); }

}  // namespace orvane::net
