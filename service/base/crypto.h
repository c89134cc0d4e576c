#pragma once

#include <cstddef>

#include "base/encoding.h"

namespace orvane::base {

// `n` bytes from the system's cryptographic random source. Failing to read
// it is not recoverable for a program that makes keys, so it aborts.
Bytes RandomBytes(std::size_t n);

}  // namespace orvane::base
