/*
 * Pins down how server "Date" texts become times and how the clock correction behaves.
 * ParseHTTPDate must read three date forms and refuse malformed text or years far from the
 * present. Clock loads a saved skew once when built. Measure only records the server's offset,
 * while Adopt changes the correction Now applies, and saves it, when the offset is more than
 * thirty seconds from the one in effect. Each fixture test gets a fresh directory and collects
 * every log line.
 */
#include "hub/clock.h"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json.h"

namespace orvane::hub {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

SystemTime unix(std::int64_t s) { return SystemTime(seconds(s)); }

TEST(ParseHTTPDate, ReadsTheThreeFormsOfHTTP) {
  struct Case {
    const char* text;
    std::int64_t want;  // Unix seconds; 0: not a date
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"sun, 06 NOV 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 PST", 784111777},
      {"Thursday, 01-Jan-70 00:00:01 GMT", 1},
      {"Tuesday, 01-Jan-30 00:00:00 GMT", 1893456000},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 16 08:49:37 1994", 784975777},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"", 0},
      {"Sun, 06 Nov 1994 08:49:37 PST", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", 0},
      {"Sun, 6 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 94 08:49:37 GMT", 0},
      {"Thu, 29 Feb 2023 12:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:60:00 GMT", 0},
      {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
      {"Sun, 32 Nov 1994 08:49:37 GMT", 0},
      {"1994-11-06T08:49:37Z", 0},
  };
  // A want of 0 stands for refusal, so no case here can expect the epoch itself; the next test
  // checks that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseHTTPDate(c.text);
    if (c.want == 0) {
      EXPECT_FALSE(t);
    } else {
      ASSERT_TRUE(t);
      EXPECT_EQ(*t, unix(c.want));
    }
  }
}

// A date's year decides whether it is read at all: far from the present it
// would overflow the time it converts to.
TEST(ParseHTTPDate, YearsFarFromThePresentAreNoDate) {
  // These are both ends of the accepted range, in two of the forms; one second past either end is
  // refused in the loop below.
  EXPECT_EQ(ParseHTTPDate("Thu, 01 Jan 1970 00:00:00 GMT"), unix(0));
  EXPECT_EQ(ParseHTTPDate("Tue, 31 Dec 2199 23:59:59 GMT"), unix(7258118399));
  EXPECT_EQ(ParseHTTPDate("Tue Dec 31 23:59:59 2199"), unix(7258118399));
  for (const char* text : {
           "Wed, 31 Dec 1969 23:59:59 GMT",
           "Wednesday, 31-Dec-69 23:59:59 GMT",
           "Wed, 01 Jan 2200 00:00:00 GMT",
           "Sat, 12 Apr 2262 00:00:00 GMT",
           "Fri, 31 Dec 9999 23:59:59 GMT",
           "Fri Dec 31 23:59:59 9999",
           "Sat, 01 Jan 0000 00:00:00 GMT",
           "Mon Jan  1 00:00:00 0001",
       }) {
    EXPECT_EQ(ParseHTTPDate(text), std::nullopt) << text;
  }
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-clock-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each call builds a new Clock on the same file, which is how a restart is simulated; every
  // Clock built here logs into lines_.
  Clock clock() {
    return Clock(dir_ / "clock.json",
                 logx::Logger([this](logx::Level level, std::string_view line) {
                   lines_.emplace_back(level, std::string(line));
                 }));
  }

  fs::path dir_;
  std::vector<std::pair<logx::Level, std::string>> lines_;
};

// The server's "Date" when it is `offset` seconds ahead of `t`.
std::string dateAhead(SystemTime t, int offset) {
  // The offset is added before formatting, so the text reads as the server's clock would;
  // to_time_t drops any sub-second part, and the text takes the first form parsed above.
  auto server = std::chrono::system_clock::to_time_t(t + seconds(offset));
  return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(server));
}

const SystemTime kNow = unix(1750000000);

TEST_F(ClockTest, ACorrectionOnFileIsInEffectFromTheStart) {
  // A fractional skew is applied to the millisecond, while the log line shows it cut to whole
  // seconds: -90.5 becomes -90s.
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "clock.json", R"({"skew_sec": -90.5})"));
  auto c = clock();
  EXPECT_EQ(c.Now(kNow), kNow - milliseconds(90500));
  // The repeat call must give the same time and only one log line may exist, so the loaded
  // correction is neither stacked nor logged per call.
  EXPECT_EQ(c.Now(kNow), kNow - milliseconds(90500));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], std::pair(logx::kInfo, std::string("clock correction in effect: -90s")));
}

TEST_F(ClockTest, AMissingOrDamagedFileMeansNoCorrection) {
  // An empty entry writes no file, which covers the missing case; a skew given as a string and a
  // number far too large for a duration count as damage.
  for (const char* content : {"", "{not json", R"({"skew_sec": "45"})", R"({"skew_sec": 1e300})"}) {
    SCOPED_TRACE(content);
    if (*content) {
      ASSERT_TRUE(base::WriteFileAtomic(dir_ / "clock.json", content));
    }
    EXPECT_EQ(clock().Now(kNow), kNow);
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ClockTest, MeasuringNeverMovesTheCorrection) {
  auto c = clock();
  // Measure records server time minus device time, here 120 s, but touches neither the correction
  // Now applies nor the file; empty or undatable text keeps the last reading.
  c.Measure(dateAhead(kNow, 120), kNow);
  EXPECT_EQ(c.Measured(), seconds(120));
  c.Measure("", kNow);
  c.Measure("yesterday", kNow);
  EXPECT_EQ(c.Measured(), seconds(120));
  EXPECT_EQ(c.Now(kNow), kNow);
  EXPECT_FALSE(fs::exists(dir_ / "clock.json"));
}

TEST_F(ClockTest, ADateFarFromThePresentMovesNothing) {
  auto c = clock();
  c.Measure(dateAhead(kNow, 120), kNow);
  for (const char* date : {"Fri, 31 Dec 9999 23:59:59 GMT", "Sat, 01 Jan 0000 00:00:00 GMT"}) {
    SCOPED_TRACE(date);
    c.Measure(date, kNow);
    EXPECT_EQ(c.Measured(), seconds(120));
    EXPECT_FALSE(c.Adopt(date, kNow).adopted);
    EXPECT_EQ(c.Now(kNow), kNow);
  }
  EXPECT_FALSE(fs::exists(dir_ / "clock.json"));
}

TEST_F(ClockTest, AdoptsOnlyAnOffsetMoreThanThirtySecondsAway) {
  auto c = clock();
  // Offsets of up to thirty seconds either way, exactly 30 and -30 included, are not adopted, and
  // the skew reported then is zero.
  for (int offset : {20, 30, -30}) {
    auto adoption = c.Adopt(dateAhead(kNow, offset), kNow);
    EXPECT_FALSE(adoption.adopted) << offset;
    EXPECT_EQ(adoption.skew, seconds(0));
  }
  EXPECT_FALSE(c.Adopt("not a date", kNow).adopted);
  EXPECT_FALSE(fs::exists(dir_ / "clock.json"));

  // 45 s passes the threshold: Now shifts by it, Measured agrees and the file stores it as the
  // number 45.0.
  auto adoption = c.Adopt(dateAhead(kNow, 45), kNow);
  EXPECT_TRUE(adoption.adopted);
  EXPECT_EQ(adoption.skew, seconds(45));
  EXPECT_EQ(c.Now(kNow), kNow + seconds(45));
  EXPECT_EQ(c.Measured(), seconds(45));
  EXPECT_EQ(base::parseJson(*base::ReadFile(dir_ / "clock.json")).value(),
            base::Json({{"skew_sec", 45.0}}));

  // Judged against the correction in effect, not against zero.
  EXPECT_FALSE(c.Adopt(dateAhead(kNow, 70), kNow).adopted);
  // The 70 above is only 25 from the 45 in effect; 0 is 45 away, so it is adopted and cancels the
  // correction.
  EXPECT_TRUE(c.Adopt(dateAhead(kNow, 0), kNow).adopted);
  EXPECT_EQ(c.Now(kNow), kNow);
}

TEST_F(ClockTest, TheAdoptedCorrectionSurvivesARestart) {
  // Adopting -3600 s writes it to the file, so the Clock built next applies it from its first call
  // and logs it when built.
  ASSERT_TRUE(clock().Adopt(dateAhead(kNow, -3600), kNow).adopted);
  auto restarted = clock();
  EXPECT_EQ(restarted.Now(kNow + seconds(5)), kNow + seconds(5) - seconds(3600));
  EXPECT_EQ(lines_.back().second, "clock correction in effect: -3600s");
}

TEST_F(ClockTest, ACorrectionThatCannotBeWrittenStillTakesEffect) {
  // A regular file stands where the clock file's directory should be, so the clock file cannot be
  // created.
  ASSERT_TRUE(base::WriteFileAtomic(dir_ / "file", "in the way"));
  Clock c(dir_ / "file" / "clock.json",
          logx::Logger([this](logx::Level level, std::string_view line) {
            lines_.emplace_back(level, std::string(line));
          }));
  EXPECT_TRUE(c.Adopt(dateAhead(kNow, 300), kNow).adopted);
  EXPECT_EQ(c.Now(kNow), kNow + seconds(300));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].first, logx::kWarn);
  EXPECT_TRUE(lines_[0].second.starts_with("clock correction not persisted: ")) << lines_[0].second;
}

TEST(Clock, WithoutAFileTheCorrectionLivesInMemory) {
  Clock c;
  EXPECT_TRUE(c.Adopt(dateAhead(kNow, 90), kNow).adopted);
  EXPECT_EQ(c.Now(kNow), kNow + seconds(90));
}

}  // namespace
}  // namespace orvane::hub
