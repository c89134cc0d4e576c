#include "base/crypto.h"

#include <cstdlib>

#include <openssl/rand.h>

namespace orvane::base {

Bytes RandomBytes(std::size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

}  // namespace orvane::base
