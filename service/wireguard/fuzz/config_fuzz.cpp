// Configuration text from the socket: any bytes must parse or be refused
// with an error value, never an exception or a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wireguard/config_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto change = orvane::wireguard::ParseConfigText(text);
  if (!change) (void)orvane::wireguard::IpcErrno(change.error());
  return 0;
}
