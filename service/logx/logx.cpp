/*
 * Maps levels to names, builds loggers that prefix each message, and shapes caller text for log
 * lines: shortening by bytes, cutting on UTF-8 character boundaries, flattening line breaks and
 * quoting with escapes.
 */
#include "logx/logx.h"

#include <fmt/format.h>

namespace orvane::logx {

std::string_view LevelText(Level level) {
  switch (level) {
    case kDebug: return "debug";
    case kInfo: return "info";
    case kWarn: return "warn";
    case kError: return "error";
    default: return "?";
  }
}

// Each With wraps the current sink in one that prepends its own prefix, so
// root.With("catalog").With("hub") gives "catalog: hub: msg". An empty logger returns another
// empty one.
Logger Logger::With(std::string prefix) const {
  if (!sink_) return {};
  return Logger([sink = sink_, prefix = std::move(prefix)](Level level, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + 2 + message.size());
    line.append(prefix).append(": ").append(message);
    sink(level, line);
  });
}

std::string Short(std::string_view text) {
  if (text.size() <= 10) return std::string(text);
  return std::string(text.substr(0, 10)) + "…";
}

std::string Cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[max] exists because text is longer than max here; e.g. "abcdé" with max 5 starts on é's
  // second byte and backs off to 4.
  auto end = max;
  // Back off over continuation bytes (10xxxxxx) to the start of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes and DEL become two-digit hex escapes, e.g. 0x01 as \x01; bytes from
        // 0x80 up pass through, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace orvane::logx
