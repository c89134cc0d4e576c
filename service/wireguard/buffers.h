#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvane::wireguard {

// A batch of packet buffers in one allocation, made once per thread. The
// memory is left uninitialised so only the bytes packets touch become
// resident: an idle device stays small although each slot can hold 64 KiB.
class PacketBuffers {
 public:
  PacketBuffers(std::size_t count, std::size_t size)
      : block_(new std::uint8_t[count * size]), spans_(count) {
    for (std::size_t i = 0; i < count; ++i) spans_[i] = {block_.get() + i * size, size};
  }
  std::span<const std::span<std::uint8_t>> spans() const { return spans_; }
  std::span<std::uint8_t> operator[](std::size_t i) const { return spans_[i]; }
  std::size_t size() const { return spans_.size(); }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::vector<std::span<std::uint8_t>> spans_;
};

}  // namespace orvane::wireguard
