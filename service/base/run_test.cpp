#include "base/run.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(Run, PassesArgumentsVerbatimWithoutAShell) {
  auto out = base::Run("echo", {"$HOME", "a;b", "`id`"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "$HOME a;b `id`\n");
}

TEST(Run, FeedsStandardInputAndCapturesBothStreams) {
  std::string big(200000, 'x');  // larger than a pipe buffer both ways
  auto out = base::Run("sh", {"-c", "cat; echo err >&2"}, big);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, big + "err\n");
}

TEST(Run, FailingProgramReportsStatusAndOutput) {
  auto out = base::Run("sh", {"-c", "echo nope; exit 3"});
  ASSERT_FALSE(out);
  auto* exit = out.error().template as<ExitFailure>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->status, 3);
  EXPECT_EQ(exit->output, "nope\n");
  EXPECT_NE(out.error().text().find("exit status 3"), std::string::npos);

  auto missing = base::Run("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("cannot be started"), std::string::npos);
}

}  // namespace
}  // namespace orvane::base
