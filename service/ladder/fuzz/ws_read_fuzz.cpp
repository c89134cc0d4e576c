// No byte stream from a node may crash the bridge's frame reader, nor the
// reading of the upgrade answer that comes before the frames.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ladder/ws.h"
#include "net/memory_stream.h"

using orvane::net::PieceStream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  {
    PieceStream stream(input);
    // A small buffer makes the reader move its bytes around often.
    orvane::net::BufferedReader reader(stream, size == 0 ? 16 : 16 + data[0]);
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
