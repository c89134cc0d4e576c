/*
 * Runs real programs through Run, checking that arguments arrive literally, that large input and
 * both output streams pass through, that failures report status and output, and that children get
 * default signal handling even when the calling thread blocks or ignores signals.
 */
#include "base/run.h"

#include <pthread.h>
#include <signal.h>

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
  // An unexecutable path makes the child _exit(127) without output, which Run words as cannot be
  // started.
  EXPECT_NE(missing.error().text().find("cannot be started"), std::string::npos);
}

// The service blocks SIGTERM and SIGINT on every thread and ignores SIGPIPE;
// the programs it runs must still end on a terminate.
TEST(Run, ChildrenStartWithDefaultSignalsWhateverTheServiceBlocksOrIgnores) {
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  // A forked child inherits the calling thread's signal mask, so blocking here reproduces the
  // service's state for the child.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  struct sigaction ignore = {};
  struct sigaction previousPipe = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);

  struct Case {
    const char* signal;
    int status;
  };
  const Case cases[] = {{"TERM", 128 + SIGTERM}, {"INT", 128 + SIGINT}, {"PIPE", 128 + SIGPIPE}};
  for (const auto& c : cases) {
    // The shell signals itself; with default actions it dies before echo, so the status is 128
    // plus the signal and the output stays empty.
    auto out = base::Run("sh", {"-c", std::string("kill -") + c.signal + " $$; echo survived"});
    ASSERT_FALSE(out) << c.signal << ": " << *out;
    auto* exit = out.error().template as<ExitFailure>();
    ASSERT_NE(exit, nullptr) << out.error().text();
    EXPECT_EQ(exit->status, c.status) << c.signal;
    EXPECT_EQ(exit->output, "") << c.signal;
  }

  ::sigaction(SIGPIPE, &previousPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

}  // namespace
}  // namespace orvane::base
