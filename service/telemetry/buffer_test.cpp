/*
 * Exercises Buffer through its file on disk. Fixture helpers fill the state directory, read the
 * file back and look for warnings, and each test builds a fresh Buffer over that directory. The
 * cases cover file and directory modes, both size limits, trimming by Take and by Append,
 * unreadable lines, exact removal, and concurrent use from threads in two processes.
 */
#include "telemetry/buffer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "telemetry/test_fixture.h"

namespace orvane::telemetry {
namespace {

using BufferTest = TelemetryTest;

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission bits along with the setuid, setgid and sticky bits, and drops
  // the file type.
  return st.st_mode & 07777;
}

TEST_F(BufferTest, FirstRecordCreatesAPrivateFileInAPrivateDirectory) {
  Buffer buffer(dir_, log());
  buffer.Append({{"kind", "log"}, {"name", "x"}});
  EXPECT_EQ(content(), "{\"kind\":\"log\",\"name\":\"x\"}\n");
  EXPECT_EQ(modeOf(file()), 0600);
  // The lock creates the missing state directory with this mode.
  EXPECT_EQ(modeOf(dir_), 0700);
  EXPECT_EQ(buffer.Len(), 1u);
}

TEST_F(BufferTest, TakeTrimsAnOverfullFileToTheNewestLines) {
  fill(records(0, 2100));
  Buffer buffer(dir_, log());
  auto taken = buffer.Take(500);
  // Of 2100 lines, the oldest 100 go, so the first line taken is record 100 and the 500th is
  // record 599.
  EXPECT_TRUE(logged(logx::kWarn, "buffer holds 2100 lines → dropping the oldest 100"));
  ASSERT_EQ(taken.size(), 500u);
  EXPECT_EQ(taken.front(), record(100));
  EXPECT_EQ(taken.back(), record(599));
  EXPECT_EQ(content(), records(100, 2000));
}

TEST_F(BufferTest, AppendToAFullBufferDropsTheOldest) {
  fill(records(0, 2000));
  Buffer buffer(dir_, log());
  // The file holds exactly kMaxLines lines, so Append takes the rewrite path.
  buffer.Append({{"kind", "log"}, {"n", 2000}});
  EXPECT_TRUE(logged(logx::kWarn, "dropping the oldest 1"));
  EXPECT_EQ(content(), records(1, 2000));
}

TEST_F(BufferTest, OversizedRecordIsDroppedAndTheFileKept) {
  fill(records(0, 3));
  Buffer buffer(dir_, log());
  // A string of kMaxLineBytes, plus the JSON around it, pushes the line over the limit.
  buffer.Append({{"kind", "log"}, {"params", {{"big", std::string(kMaxLineBytes, 'x')}}}});
  EXPECT_TRUE(logged(logx::kWarn, "line too large"));
  buffer.Append(base::Json::array({1, 2}));
  EXPECT_TRUE(logged(logx::kWarn, "line not encodable"));
  EXPECT_EQ(content(), records(0, 3));
}

TEST_F(BufferTest, UnreadableLinesAreSkippedAndClearedByTake) {
  struct Case {
    const char* name;
    std::string garbage;
  };
  const Case cases[] = {
      {"empty line", "\n"},
      {"not JSON", "kind=log\n"},
      {"JSON but not an object", "[1,2]\n"},
      {"broken UTF-8", "{\"kind\":\"\xff\"}\n"},
      {"cut short at the end", "{\"kind\":\"lo"},
  };
  for (const auto& c : cases) {
    // Each case puts garbage after two good records. Append must still place record 2 on its own
    // line, Len must count only readable lines, and Take must rewrite the file without the
    // garbage.
    fill(records(0, 2) + c.garbage);
    Buffer buffer(dir_, log());
    buffer.Append({{"kind", "log"}, {"n", 2}});
    EXPECT_EQ(buffer.Len(), 3u) << c.name;
    EXPECT_EQ(buffer.Take(10), (std::vector{record(0), record(1), record(2)})) << c.name;
    EXPECT_EQ(content(), records(0, 3)) << c.name;
  }
}

TEST_F(BufferTest, RemoveDeletesExactlyTheGivenLines) {
  fill(records(0, 5));
  Buffer buffer(dir_, log());
  // Record 9 is not in the file, and the last text differs from record 0 by a space, so only
  // records 1 and 3 go.
  buffer.Remove({record(1), record(3), record(9), R"({"kind": "log","n":0})"});
  EXPECT_EQ(content(), record(0) + "\n" + record(2) + "\n" + record(4) + "\n");
}

// Appends from threads of two processes, while a third thread keeps taking
// and removing: every record is either removed once or still in the file.
TEST_F(BufferTest, ConcurrentWritersAndATakerLoseNothing) {
  constexpr int kPerWriter = 150;
  auto write = [&](int first) {
    Buffer buffer(dir_, {});
    for (int i = first; i < first + kPerWriter; ++i) buffer.Append({{"kind", "log"}, {"n", i}});
  };
  // The child appends from two threads of another process, so only the file lock orders its writes
  // against this process.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::jthread a(write, 0);
    std::jthread b(write, kPerWriter);
    a.join();
    b.join();
    ::_exit(0);
  }
  std::multiset<std::string> removed;
  {
    std::jthread c(write, 2 * kPerWriter);
    // The taker removes what it takes on each round and remembers it; lines appended after a Take
    // wait for a later round.
    std::jthread taker([&](std::stop_token stop) {
      Buffer buffer(dir_, log());
      while (!stop.stop_requested()) {
        auto lines = buffer.Take(40);
        buffer.Remove(lines);
        removed.insert(lines.begin(), lines.end());
      }
    });
    // Leaving this block asks the taker to stop and joins it.
    c.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Buffer buffer(dir_, log());
  // Of 450 records, none can be trimmed, since 450 is below kMaxLines.
  auto rest = buffer.Take(kMaxLines);
  removed.insert(rest.begin(), rest.end());
  std::multiset<std::string> expected;
  for (int i = 0; i < 3 * kPerWriter; ++i) expected.insert(record(i));
  // A multiset also catches a record removed twice.
  EXPECT_EQ(removed, expected);
}

}  // namespace
}  // namespace orvane::telemetry
