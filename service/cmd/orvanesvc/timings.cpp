/*
 * Parses a comma-separated list of name=duration settings into the supervision and switch timings.
 * Each duration is checked by parseDuration before its name is matched. Changes go to copies, and
 * cfg is assigned only after every item has passed.
 */
#include "cmd/orvanesvc/timings.h"

#include <charconv>
#include <set>
#include <string>

#include <fmt/format.h>

namespace orvane::svc {

namespace {

base::Result<std::chrono::milliseconds> parseDuration(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  std::string_view unit(end, text.data() + text.size() - end);
  // from_chars takes a leading "-", so "-5s" parses and is refused by value <= 0. An empty number
  // leaves end at the start, and an overflowing one sets ec; all of these give the same error.
  if (ec != std::errc() || end == text.data() || value <= 0) {
    return base::fail(fmt::format("\"{}\" is not a positive duration", text));
  }
  // A day is far beyond any pace worth setting; the bound also keeps the
  // multiplication below from overflowing.
  constexpr std::int64_t kDayMs = 86'400'000;
  // The unit is everything after the digits, so "5 s" has the unit " s" and is refused.
  if (unit == "ms" && value <= kDayMs) return std::chrono::milliseconds(value);
  if (unit == "s" && value <= kDayMs / 1000) return std::chrono::milliseconds(value * 1000);
  return base::fail(fmt::format("\"{}\" needs the unit ms or s and at most a day", text));
}

}  // namespace

base::Status applyTimings(std::string_view text, core::Config& cfg) {
  // Working on copies leaves cfg unchanged when any later item fails.
  auto supervision = cfg.Supervision;
  auto planned = cfg.Switch;
  std::set<std::string_view> seen;
  // more records whether a comma followed the item. A trailing comma therefore yields a final
  // empty item with no "=", which is refused.
  for (bool more = !text.empty(); more;) {
    auto comma = text.find(',');
    more = comma != std::string_view::npos;
    auto item = text.substr(0, comma);
    if (more) text.remove_prefix(comma + 1);
    auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      return base::fail(fmt::format("\"{}\" is not name=duration", item));
    }
    auto name = item.substr(0, equals);
    auto duration = parseDuration(item.substr(equals + 1));
    if (!duration) return base::fail(fmt::format("{}: {}", name, duration.error().text()));
    if (!seen.insert(name).second) return base::fail(fmt::format("{} is given twice", name));
    if (name == "minute") {
      supervision.Minute = *duration;
    } else if (name == "switch_spread") {
      planned.Spread = *duration;
    } else if (name == "quiet_sample") {
      planned.QuietSample = *duration;
    } else if (name == "quiet_limit") {
      planned.QuietLimit = *duration;
    } else {
      return base::fail(fmt::format("unknown timing \"{}\"", name));
    }
  }
  cfg.Supervision = supervision;
  cfg.Switch = planned;
  return {};
}

}  // namespace orvane::svc
