/*
 * Parses HTTP Date headers in the three HTTP date forms and keeps a correction between the device
 * clock and the server's. A scanner consumes the text field by field into a fields record, and
 * timeOf checks the ranges and turns the fields into a UTC time point. Each Clock method locks
 * mu_. Now and Adopt load the stored correction from the file on first use, Measure only records
 * the latest offset, and Adopt replaces the correction and rewrites the file when the new offset
 * is more than 30 s away from it.
 */
#include "hub/clock.h"

#include <array>
#include <cmath>

#include "base/file.h"
#include "base/json.h"

namespace orvane::hub {

namespace {

using namespace std::chrono;

// Day names are matched for form only; the parsers never check them against the date.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// name() returns the array index, so order matters: timeOf turns index 0 into month 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Corrections within this distance of the one in effect are not adopted:
// they are within what the API's signing window forgives anyway.
constexpr Clock::Duration kAdoptionThreshold = seconds(30);

// A corrected clock more than a century off is a damaged file, not a skew.
constexpr double kLargestSkewSeconds = 100.0 * 365 * 86400;

// The years a server's present time can name. Dates beyond them are refused
// rather than converted: past 2262 a time point in nanoseconds overflows,
// and offsets and corrections are computed from these times.
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2199;

// Reads a date field by field; every read consumes what it matched.
class scanner {
 public:
  explicit scanner(std::string_view text) : rest_(text) {}

  bool literal(std::string_view text) {
    if (!rest_.starts_with(text)) return false;
    rest_.remove_prefix(text.size());
    return true;
  }

  // Between `least` and `most` decimal digits.
  std::optional<int> number(size_t least, size_t most) {
    size_t n = 0;
    int value = 0;
    // Stops after `most` digits even if more follow: number(2, 2) on "123" takes 12, and a
    // following literal then fails on 3. Nothing is consumed when too few digits are found.
    while (n < most && n < rest_.size() && rest_[n] >= '0' && rest_[n] <= '9') {
      value = value * 10 + (rest_[n] - '0');
      ++n;
    }
    if (n < least) return std::nullopt;
    rest_.remove_prefix(n);
    return value;
  }

  // The index of the name that comes next, compared without regard to case.
  template <size_t N>
  std::optional<int> name(const std::array<std::string_view, N>& names) {
    // The first name in array order that matches wins; the size check keeps substr within rest_.
    for (size_t i = 0; i < N; ++i) {
      if (rest_.size() >= names[i].size() &&
          sameLetters(rest_.substr(0, names[i].size()), names[i])) {
        rest_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }

  // A zone abbreviation such as "GMT" or "PST"; all are read as UTC.
  bool zone() {
    size_t n = 0;
    while (n < rest_.size() && n < 5 && rest_[n] >= 'A' && rest_[n] <= 'Z') ++n;
    if (n < 3) return false;
    rest_.remove_prefix(n);
    return true;
  }

  bool finished() const { return rest_.empty(); }

 private:
  static bool sameLetters(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < a.size(); ++i) {
      // OR-ing 0x20 maps ASCII capitals onto lowercase, so "sun" and "SUN" both match "Sun".
      if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
  }

  std::string_view rest_;
};

struct fields {
  std::optional<int> year, month, day, hour, minute, second;
};

std::optional<SystemTime> timeOf(const fields& f) {
  // All six fields are required. Hours above 23, minutes and seconds above 59, and dates such as
  // 31 Feb are refused by year_month_day::ok.
  if (!f.year || !f.month || !f.day || !f.hour || !f.minute || !f.second) return std::nullopt;
  if (*f.year < kFirstYear || *f.year > kLastYear) return std::nullopt;
  year_month_day date{year(*f.year), month(static_cast<unsigned>(*f.month + 1)),
                      day(static_cast<unsigned>(*f.day))};
  if (!date.ok() || *f.hour > 23 || *f.minute > 59 || *f.second > 59) return std::nullopt;
  // For "Sun, 06 Nov 1994 08:49:37 GMT" this is the midnight of 1994-11-06 plus 8 h 49 min 37 s,
  // read as UTC.
  return sys_days(date) + hours(*f.hour) + minutes(*f.minute) + seconds(*f.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<SystemTime> imfFixdate(std::string_view text) {
  scanner s(text);
  fields f;
  if (!s.name(kShortDays) || !s.literal(", ")) return std::nullopt;
  if (!(f.day = s.number(2, 2)) || !s.literal(" ")) return std::nullopt;
  if (!(f.month = s.name(kMonths)) || !s.literal(" ")) return std::nullopt;
  if (!(f.year = s.number(4, 4)) || !s.literal(" ")) return std::nullopt;
  // The hour may have one or two digits, while minutes and seconds need exactly two.
  if (!(f.hour = s.number(1, 2)) || !s.literal(":")) return std::nullopt;
  if (!(f.minute = s.number(2, 2)) || !s.literal(":")) return std::nullopt;
  if (!(f.second = s.number(2, 2)) || !s.literal(" GMT") || !s.finished()) return std::nullopt;
  return timeOf(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 69 are 19xx.
std::optional<SystemTime> rfc850(std::string_view text) {
  scanner s(text);
  fields f;
  if (!s.name(kLongDays) || !s.literal(", ")) return std::nullopt;
  if (!(f.day = s.number(2, 2)) || !s.literal("-")) return std::nullopt;
  if (!(f.month = s.name(kMonths)) || !s.literal("-")) return std::nullopt;
  if (!(f.year = s.number(2, 2)) || !s.literal(" ")) return std::nullopt;
  *f.year += *f.year >= 69 ? 1900 : 2000;
  if (!(f.hour = s.number(1, 2)) || !s.literal(":")) return std::nullopt;
  if (!(f.minute = s.number(2, 2)) || !s.literal(":")) return std::nullopt;
  if (!(f.second = s.number(2, 2)) || !s.literal(" ") || !s.zone() || !s.finished()) {
    return std::nullopt;
  }
  return timeOf(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<SystemTime> asctimeForm(std::string_view text) {
  scanner s(text);
  fields f;
  if (!s.name(kShortDays) || !s.literal(" ")) return std::nullopt;
  if (!(f.month = s.name(kMonths)) || !s.literal(" ")) return std::nullopt;
  // A failed literal consumes nothing, so both "Nov  6" and "Nov 16" parse.
  s.literal(" ");  // the pad of a one-digit day
  if (!(f.day = s.number(1, 2)) || !s.literal(" ")) return std::nullopt;
  if (!(f.hour = s.number(1, 2)) || !s.literal(":")) return std::nullopt;
  if (!(f.minute = s.number(2, 2)) || !s.literal(":")) return std::nullopt;
  if (!(f.second = s.number(2, 2)) || !s.literal(" ")) return std::nullopt;
  if (!(f.year = s.number(4, 4)) || !s.finished()) return std::nullopt;
  return timeOf(f);
}

}  // namespace

std::optional<SystemTime> ParseHTTPDate(std::string_view text) {
  // Each parser requires the whole text to be consumed, so the order only decides which form is
  // tried first.
  if (auto t = imfFixdate(text)) return t;
  if (auto t = rfc850(text)) return t;
  return asctimeForm(text);
}

Clock::Clock(std::filesystem::path path, logx::Logger log)
    : path_(std::move(path)), log_(std::move(log)) {}

void Clock::load() {
  // loaded_ is set before the read, so a missing, unreadable or invalid file is not tried again
  // and the correction stays zero.
  if (loaded_ || path_.empty()) return;
  loaded_ = true;
  auto text = base::ReadFile(path_);
  if (!text) return;
  auto j = base::parseJson(*text);
  if (!j || !j->is_object()) return;
  auto it = j->find("skew_sec");
  if (it == j->end() || !it->is_number()) return;
  double skewSeconds = it->get<double>();
  // Written as !(… <= …) so that a NaN is refused, as well as anything more than a century off.
  if (!(std::abs(skewSeconds) <= kLargestSkewSeconds)) return;
  // For example, 3600.5 seconds in the file becomes 3,600,500,000,000 ns.
  skew_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(skewSeconds));
  if (skew_ != Duration::zero()) {
    log_.Infof("clock correction in effect: %ds",
               std::chrono::duration_cast<std::chrono::seconds>(skew_).count());
  }
}

SystemTime Clock::Now(SystemTime t) {
  std::lock_guard lock(mu_);
  load();
  // With a skew of +3600 s, a device time of 12:00:00 gives 13:00:00.
  return t + skew_;
}

void Clock::Measure(std::string_view date, SystemTime t) {
  // The date is parsed before the lock is taken; an unreadable date leaves the last measurement
  // unchanged.
  auto server = ParseHTTPDate(date);
  if (!server) return;
  std::lock_guard lock(mu_);
  measured_ = *server - t;
}

Clock::Duration Clock::Measured() const {
  std::lock_guard lock(mu_);
  return measured_;
}

Clock::Adoption Clock::Adopt(std::string_view date, SystemTime t) {
  auto server = ParseHTTPDate(date);
  if (!server) return {.skew = Duration::zero(), .adopted = false};
  // Server time minus device time: a server date of 13:00:10 against t of 12:00:00 gives +3610 s.
  Duration offset = *server - t;

  std::lock_guard lock(mu_);
  load();
  // Both differences within 30 s, inclusive, leave the correction as it is: with a skew of +3600
  // s, an offset of +3630 s is not adopted but +3631 s is.
  if (offset - skew_ <= kAdoptionThreshold && skew_ - offset <= kAdoptionThreshold) {
    return {.skew = skew_, .adopted = false};
  }
  skew_ = offset;
  // measured_ takes the adopted offset too, so Measured agrees with the correction now in effect.
  measured_ = offset;
  if (!path_.empty()) {
    base::Json file = {{"skew_sec", std::chrono::duration<double>(offset).count()}};
    // A failed write is only logged; the new correction stays in effect in memory for this
    // process.
    if (auto written = base::WriteFileAtomic(path_, base::dumpCompact(file), 0600); !written) {
      log_.Warnf("clock correction not persisted: %s", written.error().text());
    }
  }
  return {.skew = offset, .adopted = true};
}

}  // namespace orvane::hub
