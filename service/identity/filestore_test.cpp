/*
 * Checks that a fresh FileStore reports NothingStored, then round-trips binary bytes into a file
 * that only its owner can read or write.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "identity/secret_store.h"

namespace orvane::identity {
namespace {

TEST(FileStore, NothingStoredUntilSavedThenPrivateRoundTrip) {
  char pattern[] = "/tmp/orvane-identity-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(pattern);
  // The state directory does not exist yet, so the save below must create it.
  FileStore store(dir / "state" / "identity.bin");

  auto empty = store.Load();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "identity: nothing stored");
  EXPECT_NE(empty.error().as<NothingStored>(), nullptr);

  // The explicit length 8 keeps the leading NUL that a plain C string would cut off.
  ASSERT_TRUE(store.Save(std::string("\0secret\xff", 8)));
  EXPECT_EQ(*store.Load(), std::string("\0secret\xff", 8));
  struct stat st{};
  ASSERT_EQ(::stat(store.Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::identity
