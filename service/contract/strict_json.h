#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "base/json.h"

namespace orvane::contract {

// Records decode only from an object (or null, which leaves them empty), as
// the catalog's other producers expect; anything else is a decoding error.
inline void requireObject(const base::Json& j, const char* what) {
  if (!j.is_object() && !j.is_null()) {
    throw nlohmann::json::type_error::create(
        302, std::string(what) + ": type must be object, but is " + j.type_name(), nullptr);
  }
}

// Reads `key` into the integer `out` when present and not null. Unlike a
// plain get_to, a fraction, a float or a value outside the type's range is a
// decoding error (thrown as the library's type_error, which base::decode
// turns into a value) instead of being cut or overflowing.
template <class Int>
void readInteger(const base::Json& j, const char* key, Int& out) {
  static_assert(std::is_signed_v<Int>);
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  bool fits = false;
  if (it->is_number_unsigned()) {
    fits = it->template get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  } else if (it->is_number_integer()) {
    auto value = it->template get<std::int64_t>();
    fits = value >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
           value <= static_cast<std::int64_t>(std::numeric_limits<Int>::max());
  }
  if (!fits) {
    throw nlohmann::json::type_error::create(
        302,
        std::string(key) + ": type must be an integer in range, but is " +
            (it->is_number_integer() ? "out of range" : it->type_name()),
        nullptr);
  }
  out = it->template get<Int>();
}

}  // namespace orvane::contract
