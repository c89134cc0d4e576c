/*
 * Helpers around nlohmann's JSON: error text without the library tag, a record-type check, parsing
 * to an error value, and one-line output.
 */
#include "base/json.h"

namespace orvane::base {

std::string jsonErrorText(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  // For example "[json.exception.parse_error.101] parse error at ..." becomes "parse error at
  // ..."; text without the tag or its closing "] " stays whole.
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

void requireObject(const Json& j, const char* what) {
  if (!j.is_object() && !j.is_null()) {
    throw nlohmann::json::type_error::create(
        302, std::string(what) + ": type must be object, but is " + j.type_name(), nullptr);
  }
}

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(jsonErrorText(e));
  }
}

std::string dumpCompact(const Json& j) {
  // Indent -1 writes one line with no added spaces, ensure_ascii false keeps non-ASCII text as is,
  // and replace substitutes bad UTF-8 instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::base
