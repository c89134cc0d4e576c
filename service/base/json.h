#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvane::base {

// Keys keep the order in which they are written, so records come out in
// their documented order.
using Json = nlohmann::ordered_json;

// Writes `value` under `key` unless it is empty, zero or false.
template <class T>
void putOmitEmpty(Json& j, const char* key, const T& value) {
  if (value != T{}) j[key] = value;
}

// Reads `key` into `out` when present and not null; a value of the wrong
// type throws, which decode() turns into an error value.
template <class T>
void readOptional(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

// The library's message without its "[json.exception.…] " tag.
std::string jsonErrorText(const nlohmann::json::exception& e);

// Records decode only from an object, or from null, which leaves them
// empty (as an absent record); a string or a number is an error. Throws like
// the library, for use inside from_json.
void requireObject(const Json& j, const char* what);

// Reads `key` into the integer `out` when present and not null. Unlike a
// plain get_to, a fraction, a float or a value outside the type's range is a
// decoding error (thrown as the library's type_error, which decode() turns
// into a value) instead of being cut or overflowing.
template <class Int>
void readInteger(const Json& j, const char* key, Int& out) {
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

Result<Json> parseJson(std::string_view text);

// Converts with the type's from_json; the decoder's message on failure.
template <class T>
Result<T> decode(const Json& j) {
  try {
    return j.get<T>();
  } catch (const nlohmann::json::exception& e) {
    return fail(jsonErrorText(e));
  }
}

template <class T>
Result<T> decodeText(std::string_view text) {
  auto j = parseJson(text);
  if (!j) return std::unexpected(j.error());
  return decode<T>(*j);
}

// One line of JSON; bytes that are not UTF-8 are replaced, never fatal.
std::string dumpCompact(const Json& j);

}  // namespace orvane::base
