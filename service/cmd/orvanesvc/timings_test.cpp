/*
 * Checks that accepted settings change only the fields they name, and that each refused setting
 * leaves the defaults and names its fault.
 */
#include "cmd/orvanesvc/timings.h"

#include <gtest/gtest.h>

namespace orvane::svc {
namespace {

using std::chrono::milliseconds;

TEST(Timings, AcceptedSettingsRepaceOnlyWhatTheyName) {
  core::Config cfg;
  // "3s" becomes 3000 ms; both units end as milliseconds.
  ASSERT_TRUE(applyTimings("minute=3s,switch_spread=1500ms,quiet_sample=1s,quiet_limit=20s", cfg));
  EXPECT_EQ(cfg.Supervision.Minute, milliseconds(3000));
  EXPECT_EQ(cfg.Switch.Spread, milliseconds(1500));
  EXPECT_EQ(cfg.Switch.QuietSample, milliseconds(1000));
  EXPECT_EQ(cfg.Switch.QuietLimit, milliseconds(20000));

  core::Config untouched;
  ASSERT_TRUE(applyTimings("", untouched));
  EXPECT_EQ(untouched.Supervision.Minute, core::Config().Supervision.Minute);

  core::Config partly;
  // One setting changes only its field; the others keep their defaults.
  ASSERT_TRUE(applyTimings("quiet_limit=5s", partly));
  EXPECT_EQ(partly.Switch.QuietLimit, milliseconds(5000));
  EXPECT_EQ(partly.Supervision.Minute, core::Config().Supervision.Minute);
  EXPECT_EQ(partly.Switch.Spread, core::Config().Switch.Spread);
}

TEST(Timings, ARefusedSettingNamesTheFaultAndChangesNothing) {
  struct Case {
    const char* text;
    const char* says;
  };
  // The twenty-digit value overflows from_chars and so reads as not positive. "86401s" is one
  // second past a day. The trailing comma leaves an empty item with no "=".
  const Case cases[] = {
      {"minute", "is not name=duration"},
      {"minute=", "is not a positive duration"},
      {"minute=0s", "is not a positive duration"},
      {"minute=-5s", "is not a positive duration"},
      {"minute=5", "needs the unit ms or s"},
      {"minute=5m", "needs the unit ms or s"},
      {"minute=5 s", "needs the unit ms or s"},
      {"minute=86401s", "at most a day"},
      {"minute=99999999999999999999s", "is not a positive duration"},
      {"minute=3s,minute=4s", "minute is given twice"},
      {"switch_spread=1s,tick=1s", "unknown timing \"tick\""},
      {"quiet_limit=1s,", "is not name=duration"},
  };
  for (const auto& c : cases) {
    core::Config cfg;
    auto applied = applyTimings(c.text, cfg);
    ASSERT_FALSE(applied) << c.text;
    EXPECT_NE(applied.error().text().find(c.says), std::string::npos)
        << c.text << ": " << applied.error().text();
    // Even cases that fail after an earlier item parsed leave cfg at its defaults.
    EXPECT_EQ(cfg.Supervision.Minute, core::Config().Supervision.Minute) << c.text;
    EXPECT_EQ(cfg.Switch.Spread, core::Config().Switch.Spread) << c.text;
  }
}

}  // namespace
}  // namespace orvane::svc
