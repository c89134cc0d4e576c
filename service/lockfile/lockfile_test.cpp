#include "lockfile/lockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::lockfile {
namespace {

std::filesystem::path tempDir() {
  char pattern[] = "/tmp/orvane-lockfile-XXXXXX";
  return ::mkdtemp(pattern);
}

// Whether another open file description could take the lock right now.
bool freeForOthers(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(FileLock, CreatesPrivateFileAndHoldsItUntilUnlocked) {
  auto dir = tempDir();
  FileLock lock(dir / "state" / "signing.lock");
  auto unlock = lock.Lock();
  ASSERT_TRUE(unlock) << unlock.error().text();

  struct stat st {};
  ASSERT_EQ(::stat((dir / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(lock.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(freeForOthers(lock.path()));
  (*unlock)();
  EXPECT_TRUE(freeForOthers(lock.path()));
  std::filesystem::remove_all(dir);
}

// A second process waits in Lock until the first one unlocks: the child
// reports through a pipe once it holds the lock, which it can only do after
// the parent let go.
TEST(FileLock, ExcludesAnotherProcess) {
  auto dir = tempDir();
  FileLock lock(dir / "signing.lock");
  auto unlock = lock.Lock();
  ASSERT_TRUE(unlock);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto held = FileLock(dir / "signing.lock").Lock();
    char byte = held ? 'L' : 'E';
    (void)!::write(ready[1], &byte, 1);
    if (held) (*held)();
    ::_exit(0);
  }
  ::close(ready[1]);
  // The child is blocked: nothing to read yet without blocking ourselves.
  ::fcntl(ready[0], F_SETFL, O_NONBLOCK);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), -1);
  ::fcntl(ready[0], F_SETFL, 0);

  (*unlock)();
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'L');
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  std::filesystem::remove_all(dir);
}

TEST(FileLock, UnopenablePathIsAnError) {
  auto dir = tempDir();
  std::filesystem::create_directory(dir / "occupied");
  auto unlock = FileLock(dir / "occupied").Lock();
  ASSERT_FALSE(unlock);
  EXPECT_NE(unlock.error().text().find("lockfile: open"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::lockfile
