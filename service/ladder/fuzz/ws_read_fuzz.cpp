// No byte stream from a node may crash the bridge's frame reader, nor the
// reading of the upgrade answer that comes before the frames.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ladder/ws.h"

namespace {

// Hands out the input in pieces whose sizes the input itself picks, as a
// network would.
class PieceStream final : public orvane::ladder::Stream {
 public:
  explicit PieceStream(std::span<const std::uint8_t> data) : data_(data) {}
  orvane::base::Result<std::size_t> Read(std::span<std::uint8_t> into) override {
    if (data_.empty()) return 0;
    std::size_t piece = 1 + data_[0] % 64;
    auto n = std::min({into.size(), data_.size(), piece});
    std::copy_n(data_.begin(), n, into.begin());
    data_ = data_.subspan(n);
    return n;
  }
  orvane::base::Status Write(std::span<const std::uint8_t>) override { return {}; }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  {
    PieceStream stream(input);
    // A small buffer makes the reader move its bytes around often.
    orvane::ladder::BufferedReader reader(stream, size == 0 ? 16 : 16 + data[0]);
    while (orvane::ladder::wsRead(reader)) {
    }
  }
  {
    PieceStream stream(input);
    auto up = orvane::ladder::wsUpgrade(stream, "127.0.0.1:443", "token");
    if (up.Reader) {
      while (orvane::ladder::wsRead(*up.Reader)) {
      }
    }
  }
  return 0;
}
