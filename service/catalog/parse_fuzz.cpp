// No payload may crash the catalog's decoding, and nothing decoded may crash
// the summaries or the ordering that run over it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto catalog = orvane::catalog::Parse(text);
  if (!catalog) return 0;
  catalog->Countries();
  catalog->Chains();
  std::size_t draws = 0;
  orvane::catalog::Rand rand = [&](int n) {
    return size == 0 ? 0 : static_cast<int>(data[draws++ % size]) % n;
  };
  (void)catalog->Order("", {}, false, rand);
  (void)catalog->Order(" de ", {"de-1"}, true, rand);
  (void)catalog->ChainOrder("", "", {}, false, rand);
  (void)catalog->ChainOrder("de", "nl", {"nl-1@de-1"}, true, rand);
  return 0;
}
