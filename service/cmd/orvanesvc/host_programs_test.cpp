/*
 * Runs real sh commands to check trimming, the exact failure text and its kept exit status,
 * debug-only logging of failed undo steps, and which names onSearchPath accepts.
 */
#include "cmd/orvanesvc/host_programs.h"

#include <gtest/gtest.h>

#include "base/run.h"

namespace orvane::svc {
namespace {

TEST(HostPrograms, OutputIsTrimmedAndAFailureNamesTheCommandItsStatusAndItsOutput) {
  hostPrograms programs{logx::Logger()};
  // Leading spaces and the trailing space and newlines are stripped.
  EXPECT_EQ(programs.run("sh", {"-c", "printf '  ready \\n\\n'"}).value_or("<failed>"), "ready");

  auto failed = programs.run("sh", {"-c", "echo '  busy  '; exit 3"});
  ASSERT_FALSE(failed);
  // The echoed "  busy  " shows up trimmed at the end of the error text.
  EXPECT_EQ(failed.error().text(), "sh -c echo '  busy  '; exit 3: exit status 3: busy");
  ASSERT_NE(failed.error().as<base::ExitFailure>(), nullptr);
  EXPECT_EQ(failed.error().as<base::ExitFailure>()->status, 3);

  EXPECT_FALSE(programs.run("orvane-no-such-program", {}));
}

TEST(HostPrograms, AFailedUndoStepIsOnlyLoggedAtDebugLevel) {
  std::vector<std::pair<logx::Level, std::string>> lines;
  hostPrograms programs{logx::Logger(
      [&](logx::Level level, std::string_view line) { lines.emplace_back(level, line); })};
  programs.tryRun("sh", {"-c", "true"});
  EXPECT_TRUE(lines.empty());
  // A successful undo step logs nothing; a failed one logs exactly one debug line.
  programs.tryRun("sh", {"-c", "echo gone; exit 1"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, logx::kDebug);
  EXPECT_EQ(lines[0].second, "W2V-188: teardown: sh -c echo gone; exit 1: exit status 1: gone");
}

TEST(HostPrograms, OnlyAnExecutableOnTheSearchPathIsFound) {
  EXPECT_TRUE(hostPrograms::onSearchPath("sh"));
  // Names with a path part are refused even when they point at an executable.
  for (auto name : {"", "orvane-no-such-program", "/bin/sh", "../sh"}) {
    EXPECT_FALSE(hostPrograms::onSearchPath(name)) << name;
  }
}

}  // namespace
}  // namespace orvane::svc
