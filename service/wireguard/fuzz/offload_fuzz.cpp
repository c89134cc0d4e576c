// TUN offloads: whatever virtio header and packet the kernel hands over must
// be cut into segments, and whatever packets a peer sends merged, without
// reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "wireguard/offload_coalesce.h"
#include "wireguard/offload_segment.h"

using namespace orvane::wireguard;

namespace {

// Exactly sized buffers, so that the sanitizer sees any overrun.
void segment(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < VirtioHeader::kSize + 2) return;
  auto header = VirtioHeader::Read(bytes.first<VirtioHeader::kSize>());
  const std::size_t room = bytes[VirtioHeader::kSize] << 8 | bytes[VirtioHeader::kSize + 1];
  std::vector<std::uint8_t> packet(bytes.begin() + VirtioHeader::kSize + 2, bytes.end());
  auto parsed = SuperPacket::Parse(header, packet);
  if (!parsed) return;
  // Each segment goes to a buffer of the fuzzed size, as few as fit the
  // headers or as many as the kernel could ask for.
  std::vector<std::uint8_t> out(room);
  for (std::size_t i = 0; i < parsed->Segments() && i < 2048; ++i) {
    (void)parsed->WriteSegment(i, out);
  }
}

// The input split into packets at each two-byte length prefix.
void coalesce(std::span<const std::uint8_t> bytes) {
  std::vector<std::vector<std::uint8_t>> storage;
  while (bytes.size() >= 2) {
    std::size_t length = std::min<std::size_t>(bytes[0] << 8 | bytes[1], bytes.size() - 2);
    auto& b = storage.emplace_back(4 + length);
    std::memcpy(b.data() + 4, bytes.data() + 2, length);
    bytes = bytes.subspan(2 + length);
  }
  std::vector<std::span<std::uint8_t>> bufs(storage.begin(), storage.end());
  static Coalescer coalescer;
  static std::vector<std::uint8_t> out(kMaxVirtioPacket);
  for (const auto& group : coalescer.Plan(bufs, 4)) {
    if (group.count < 2) continue;
    std::size_t size = coalescer.Build(group, bufs, 4, out);
    // What we hand the kernel must read back as what it describes.
    auto header = VirtioHeader::Read(std::span(out).first<VirtioHeader::kSize>());
    std::span<const std::uint8_t> super(out.data() + VirtioHeader::kSize,
                                        size - VirtioHeader::kSize);
    if (!SuperPacket::Parse(header, super) || super.size() > kMaxIpPacket) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (data[0] & 1) {
    coalesce(bytes);
  } else {
    segment(bytes);
  }
  return 0;
}
