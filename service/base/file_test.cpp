/*
 * Tests atomic writes in a fresh temporary directory per test: file and directory permissions,
 * four threads racing on one path, and the NotFound kind for a missing file.
 */
#include "base/file.h"

#include <sys/stat.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-file-XXXXXX";
    // mkdtemp replaces the X's with a unique suffix and creates the directory; TearDown removes it
    // with its contents.
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileTest, WritesWholeFileWithModeAndCreatesPrivateDirectories) {
  auto path = dir_ / "a" / "b" / "state.json";
  ASSERT_TRUE(WriteFileAtomic(path, "first"));
  // Rewriting with 0640 shows the mode is set on each new file rather than kept from the old one.
  ASSERT_TRUE(WriteFileAtomic(path, "second", 0640));
  EXPECT_EQ(*ReadFile(path), "second");

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((dir_ / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FileTest, ConcurrentWritersNeverShareATemporaryOrLeaveOneBehind) {
  auto path = dir_ / "state.json";
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(WriteFileAtomic(path, std::string(1000, static_cast<char>('a' + t))));
      }
    });
  }
  // Clearing the vector joins every writer before the file is read.
  writers.clear();
  auto content = ReadFile(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->size(), 1000u);
  // One repeated letter means the final file came whole from a single writer; one directory entry
  // means no temporary was left.
  EXPECT_EQ(content->find_first_not_of(content->front()), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FileTest, MissingFileIsNotFound) {
  auto r = ReadFile(dir_ / "absent");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().as<NotFound>(), nullptr);
}

}  // namespace
}  // namespace orvane::base
