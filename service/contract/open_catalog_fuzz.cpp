// No byte sequence may crash the opening of an envelope. The seeds are lab
// envelopes that verify with the kit's trust roots, so mutations reach the
// payload checks too.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "contract/envelope.h"
#include "kit/kit.h"

namespace {

std::vector<orvane::base::Bytes> roots() {
  std::vector<orvane::base::Bytes> out;
  for (const auto& root : orvane::kit::TrustRoots()) {
    if (auto key = orvane::base::Base64Decode(root)) out.push_back(std::move(*key));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto kRoots = roots();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto opening = orvane::contract::OpenCatalog(bytes, kRoots, "orvane", 1750000000, 5);
  if (opening.accepted() && !opening.verified) __builtin_trap();
  return 0;
}
