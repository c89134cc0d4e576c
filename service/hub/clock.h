#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "logx/logx.h"

namespace orvane::hub {

using SystemTime = std::chrono::system_clock::time_point;

// The time in an HTTP "Date" header, in any of HTTP's three date forms
// (IMF-fixdate, the obsolete RFC 850 form, asctime); none when it is none
// of them, or when its year lies outside 1970 to 2199.
std::optional<SystemTime> ParseHTTPDate(std::string_view text);

// The server's time as the service uses it. Desktop clocks can be far off,
// while signed requests and the catalog's and grants' expiry go by the
// server's clock. The clock keeps a correction (the skew) added to the
// system time, learns the server's offset from every answer's "Date", adopts
// a new correction only when told to (after the API refused a signature),
// and keeps the adopted one in a small file so that it survives restarts.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;

  struct Adoption {
    Duration skew;  // the correction now in effect
    bool adopted;   // whether it was just changed
  };

  // An empty `path` keeps the correction in memory only.
  explicit Clock(std::filesystem::path path = {}, logx::Logger log = {});

  // `t` (a system time) corrected to the server's time.
  SystemTime Now(SystemTime t);

  // Notes the offset the server's "Date" shows against the system time `t`
  // at which the answer was read. Measuring never moves the correction.
  void Measure(std::string_view date, SystemTime t);
  // The offset seen in the last answer with a readable date: server time
  // minus device time.
  Duration Measured() const;

  // Takes the server's offset as the correction, unless it is within 30
  // seconds of the one in effect.
  Adoption Adopt(std::string_view date, SystemTime t);

 private:
  // Reads the file once per process; holding mu_.
  void load();

  const std::filesystem::path path_;
  const logx::Logger log_;

  // Guards the fields below. The file is read and written under it too, so
  // that it always holds the correction that was adopted last; it is a
  // small local file and no other lock is taken inside.
  mutable std::mutex mu_;
  Duration skew_{0};
  bool loaded_ = false;
  Duration measured_{0};
};

}  // namespace orvane::hub
