/*
 * Tests fileLog on real files in a fresh temporary directory per test, removed in TearDown. The
 * tests cover the entry format, including an out-of-range level, rotation into exactly one older
 * file, tails that span the current and rotated files, recovery after a failed reopen, and silence
 * after close.
 */
#include "cmd/orvanesvc/log.h"

#include <regex>

#include <gtest/gtest.h>

#include "base/file.h"

namespace orvane::svc {
namespace {

namespace fs = std::filesystem;

class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-log-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ / "vpn2.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of `size` bytes whose content tells where each byte came from.
  static std::string filler(char tag, size_t size) {
    std::string s(size, tag);
    // Ending with a newline makes each tail end in '\n' and leaves the tag count one below the
    // file size.
    s.back() = '\n';
    return s;
  }

  fs::path dir_, path_;
};

TEST_F(FileLogTest, EntryFormat) {
  fileLog log(path_);
  ASSERT_TRUE(log.open());
  // The newline inside the message is written unchanged, so this entry spans two lines in the
  // file.
  log.line(logx::kWarn, "W2V-188: two\nlines");
  // 7 is outside kDebug..kError, so the level text is empty and two spaces separate the prefix
  // from the message.
  log.line(7, "odd level");
  auto text = *base::ReadFile(path_);
  std::regex entry(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z GGG -> vpn2\[svc\] warn W2V-188: two\nlines\n)"
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z GGG -> vpn2\[svc\]  odd level\n)");
  EXPECT_TRUE(std::regex_match(text, entry)) << text;
}

TEST_F(FileLogTest, RotatesPastFourMebibytesKeepingOneOlderFile) {
  ASSERT_TRUE(base::WriteFileAtomic(path_.string() + ".1", "oldest", 0644));
  fileLog log(path_);
  ASSERT_TRUE(log.open());
  std::string message(1000, 'm');
  int entries = 0;
  // The loop waits until ".1" is a rotated log of at least 4 MiB, not the six-byte "oldest" seed.
  while (!fs::exists(path_.string() + ".1") || fs::file_size(path_.string() + ".1") < 4u << 20) {
    log.line(logx::kInfo, message);
    ASSERT_LT(++entries, 10000) << "never rotated";
  }
  auto rotated = fs::file_size(path_.string() + ".1");
  EXPECT_GT(rotated, fileLog::kRotateAbove);
  // 1100 bytes leaves room for one 1000-byte message plus its timestamp and prefix.
  EXPECT_LT(rotated, fileLog::kRotateAbove + 1100) << "rotates after at most one entry past the limit";
  EXPECT_LT(fs::file_size(path_), 1100u);
  // Only two files remain, because rotation replaced the seeded ".1" instead of keeping a third
  // file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(FileLogTest, TailReachesIntoTheRotatedFileOnlyWhenTheCurrentIsShort) {
  const size_t MiB = 1 << 20;
  struct Case {
    size_t current, rotated;
    std::int64_t max;
    size_t fromRotated, fromCurrent;
  };
  const Case cases[] = {
      {3 * MiB, 4 * MiB, 1 * MiB, 0, 1 * MiB},
      {3 * MiB, 4 * MiB, 2 * MiB, 0, 2 * MiB},  // the current file alone holds enough
      {1 * MiB, 4 * MiB, 2 * MiB, 1 * MiB, 1 * MiB},
      {1000, 0, 2 * MiB, 0, 1000},  // no rotated file: the whole current file
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::WriteFileAtomic(path_, filler('c', c.current), 0644));
    fs::remove(path_.string() + ".1");
    if (c.rotated > 0) {
      ASSERT_TRUE(base::WriteFileAtomic(path_.string() + ".1", filler('r', c.rotated), 0644));
    }
    fileLog log(path_);
    ASSERT_TRUE(log.open());
    auto tail = log.tail(c.max);
    ASSERT_EQ(tail.size(), c.fromRotated + c.fromCurrent) << c.current << "/" << c.max;
    // The rotated slice ends in its filler's '\n', so it holds one 'r' fewer than its length; the
    // +1 accounts for that.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), 'r') + (c.fromRotated ? 1 : 0), c.fromRotated);
    EXPECT_EQ(tail.back(), '\n');
  }
}

TEST_F(FileLogTest, AFailedReopenAtRotationIsTriedAgainByTheNextEntry) {
  fileLog log(path_);
  ASSERT_TRUE(log.open());
  // A single entry of kRotateAbove bytes pushes size_ past the limit, so the next line call
  // rotates.
  log.line(logx::kInfo, std::string(fileLog::kRotateAbove, 'm'));  // the next entry rotates

  // With the directory gone, both the rename and the reopen fail, so file_ stays empty and the two
  // entries below are dropped, each one retrying the open.
  fs::remove_all(dir_);  // the re-open at rotation fails
  log.line(logx::kInfo, "lost while the directory is gone");
  log.line(logx::kInfo, "lost too");
  ASSERT_FALSE(fs::exists(dir_));

  fs::create_directory(dir_);
  // The reopen now succeeds and creates a new file, which is why none of the dropped "lost" text
  // appears in it.
  log.line(logx::kWarn, "back");
  auto text = base::ReadFile(path_);
  ASSERT_TRUE(text) << "the log never came back";
  EXPECT_TRUE(text->ends_with(" GGG -> vpn2[svc] warn back\n")) << *text;
  EXPECT_EQ(text->find("lost"), std::string::npos);

  log.line(logx::kInfo, "and on");
  EXPECT_TRUE(base::ReadFile(path_)->ends_with("info and on\n"));
}

TEST_F(FileLogTest, ClosedLogIsSilent) {
  fileLog log(path_);
  ASSERT_TRUE(log.open());
  log.close();
  log.line(logx::kError, "dropped");
  // open created the file and nothing was written to it after close, so it is empty and tail finds
  // nothing in either file.
  EXPECT_EQ(fs::file_size(path_), 0u);
  EXPECT_EQ(log.tail(100), "");
}

}  // namespace
}  // namespace orvane::svc
