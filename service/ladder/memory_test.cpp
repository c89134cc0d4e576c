/*
 * Tests Memory against a file in a temporary directory for each test. The clock reads a counter
 * through a pointer, so a test can move time between calls. file() parses what was stored, so the
 * tests can check the exact JSON, trimming, recovery from a corrupt file and a failed write.
 */
#include "ladder/memory.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json.h"

namespace orvane::ladder {
namespace {

namespace fs = std::filesystem;

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name make the directory unique, so parallel runs and earlier leftovers
    // do not share a file; it is cleared before use.
    dir_ = fs::temp_directory_path() /
           ("ladder-memory-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    path_ = dir_ / "ladder-memory.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The clock dereferences `seconds` on every call, so assigning to the caller's variable changes
  // the stamp of the next change; that variable must outlive the returned Memory.
  Memory at(std::int64_t* seconds) {
    return Memory(path_, [seconds] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
    });
  }
  // Dereferences both the read and the parse without a check, so it is called only after a change
  // has written the file.
  base::Json file() const { return *base::parseJson(*base::ReadFile(path_)); }

  fs::path dir_;
  fs::path path_;
};

TEST_F(MemoryTest, ChangesKeepTheEntryAndItsFields) {
  std::int64_t now = 1000;
  auto memory = at(&now);
  EXPECT_EQ(memory.Get("home").Port, 0);
  EXPECT_FALSE(memory.Get("home").TLS);

  memory.RememberUDP("home", 51820);
  EXPECT_EQ(file()["home"], base::Json::parse(R"({"port":51820,"at":1000})"));

  now = 1001;
  memory.Forget("home");
  EXPECT_EQ(file()["home"], base::Json::parse(R"({"at":1001})")) << "the entry stays, emptied";

  memory.RememberUDP("home", 443);
  memory.RememberTLS("home");
  EXPECT_EQ(file()["home"], base::Json::parse(R"({"port":443,"tls":true,"at":1001})"));
  EXPECT_EQ(memory.Get("home").Port, 443);
  EXPECT_TRUE(memory.Get("home").TLS);

  memory.RememberUDP("home", 443);
  EXPECT_FALSE(memory.Get("home").TLS) << "a UDP answer clears the TLS flag";
  EXPECT_EQ((fs::status(path_).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MemoryTest, TheThirtyThirdNetworkDropsTheOldest) {
  std::int64_t now = 0;
  auto memory = at(&now);
  // Written out of time order, so the map's key order is not the age order.
  for (int i = 0; i < 32; ++i) {
    // 7 and 32 have no common factor, so i*7 % 32 takes each value 0..31 once and the stamps are
    // 32 distinct seconds from 4969 to 5000. For example, i=9 gives 63 % 32 = 31 and the oldest
    // stamp, 4969.
    now = 5000 - (i * 7 % 32);
    memory.RememberUDP("net-" + std::to_string(i), 1000 + i);
  }
  ASSERT_EQ(file().size(), 32u);
  std::string oldest;
  std::int64_t oldestAt = INT64_MAX;
  auto before = file();
  for (const auto& [key, value] : before.items()) {
    if (value["at"].get<std::int64_t>() < oldestAt) {
      oldestAt = value["at"].get<std::int64_t>();
      oldest = key;
    }
  }
  // The new entry's stamp, 6000, is later than every other, so the one dropped must be the oldest
  // of the 32 older entries.
  now = 6000;
  memory.RememberTLS("net-new");
  auto after = file();
  EXPECT_EQ(after.size(), 32u);
  EXPECT_FALSE(after.contains(oldest)) << oldest;
  EXPECT_TRUE(after.contains("net-new"));
}

TEST_F(MemoryTest, AFileThatIsNotJsonCountsAsEmptyAndIsReplaced) {
  // Garbage in the file loads as an empty memory, and the next change replaces the file with only
  // the new entry.
  ASSERT_TRUE(base::WriteFileAtomic(path_, "this is not { json"));
  std::int64_t now = 77;
  auto memory = at(&now);
  EXPECT_EQ(memory.Get("home").Port, 0);
  memory.RememberUDP("home", 51820);
  EXPECT_EQ(file(), base::Json::parse(R"({"home":{"port":51820,"at":77}})"));
}

TEST_F(MemoryTest, AnUnwritableFileLosesTheChangeQuietly) {
  // A directory in the file's place makes the atomic write fail; RememberUDP returns normally, and
  // Get finds no record afterwards.
  fs::create_directories(path_);  // a directory where the file should be
  std::int64_t now = 1;
  auto memory = at(&now);
  memory.RememberUDP("home", 51820);
  EXPECT_EQ(memory.Get("home").Port, 0);
}

}  // namespace
}  // namespace orvane::ladder
