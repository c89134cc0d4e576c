#pragma once

// For tests and fuzzers: streams in memory.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "net/stream.h"

namespace orvane::net {

// Reads come from `incoming` (extended on the first read by `answer` to
// what was written, when it is set) in small pieces, as a network hands
// them out; writes are kept in `written`.
class MemoryStream final : public Stream {
 public:
  std::string incoming;
  std::string written;
  std::function<std::string(const std::string&)> answer;
  std::size_t chunk = 7;

  base::Result<std::size_t> Read(std::span<std::uint8_t> into) override {
    if (answer) {
      incoming += answer(written);
      answer = nullptr;
    }
    auto n = std::min({into.size(), incoming.size() - offset_, chunk});
    std::copy_n(incoming.begin() + static_cast<std::ptrdiff_t>(offset_), n, into.begin());
    offset_ += n;
    return n;
  }
  base::Status Write(std::span<const std::uint8_t> bytes) override {
    written.append(bytes.begin(), bytes.end());
    return {};
  }

 private:
  std::size_t offset_ = 0;
};

// Hands out fixed bytes in pieces whose sizes the bytes themselves pick (the
// first byte of what is left, 1 to 64), so a fuzzer's input decides how the
// network splits it too. Writes go nowhere.
class PieceStream final : public Stream {
 public:
  explicit PieceStream(std::span<const std::uint8_t> data) : data_(data) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> into) override {
    if (data_.empty()) return 0;
    std::size_t piece = 1 + data_[0] % 64;
    auto n = std::min({into.size(), data_.size(), piece});
    std::copy_n(data_.begin(), n, into.begin());
    data_ = data_.subspan(n);
    return n;
  }
  base::Status Write(std::span<const std::uint8_t>) override { return {}; }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace orvane::net
