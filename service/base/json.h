#pragma once

#include <string>
#include <string_view>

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

// Records decode only from objects: a string or a number is an error, not
// an empty record. Throws like the library, for use inside from_json.
void requireObject(const Json& j, const char* what);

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
