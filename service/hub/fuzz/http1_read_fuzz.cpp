// No answer from a server, however it is split on the way, may crash the
// API client's reading of heads and bodies or make it read out of bounds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "hub/http1.h"
#include "net/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  // The last byte picks the method, so bodies that must be skipped are
  // reached as well.
  std::string_view method = size > 0 && (data[size - 1] & 1) ? "HEAD" : "POST";
  orvane::net::PieceStream stream(input);
  orvane::net::BufferedReader reader(stream, size == 0 ? 64 : 64 + data[0]);
  for (;;) {
    auto head = orvane::hub::http1::ReadHead(reader);
    if (!head) break;
    if (head->Status < 200) continue;
    (void)orvane::hub::http1::ReadBody(reader, *head, method);
    break;
  }
  return 0;
}
