/*
 * Tests who may use the changing commands and the group lookup that decides it. A table runs
 * mayChange over root, login and system uids and members by primary or supplementary gid, with the
 * "orvane" group present, absent or failed. fakeGroups stands in for getgrnam_r through static
 * fields (needs, calls, answer) that keep their values from test to test, so each test sets the
 * ones it relies on before calling operatorGroup. The last test reads real kernel credentials from
 * a socketpair.
 */
#include "cmd/orvanesvc/caller.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <gtest/gtest.h>

namespace orvane::svc {
namespace {

TEST(Caller, WhoMayChangeThings) {
  const gid_t group = 977;
  struct Case {
    const char* who;
    Caller caller;
    OperatorGroup operators;
    bool may;
  };
  // An OperatorGroup holding an error: mayChange refuses everyone but uid 0 on it, even a caller
  // whose gid is 977.
  const auto lookupFailed = OperatorGroup(base::fail("looking up the group: I/O error"));
  const Case cases[] = {
      {"root", {0, 0, {}}, std::nullopt, true},
      {"root when the lookup failed", {0, 0, {}}, lookupFailed, true},
      {"login account when the lookup failed", {1000, 1000, {}}, lookupFailed, false},
      {"member by gid when the lookup failed", {1000, group, {group}}, lookupFailed, false},
      {"root without the group", {0, 0, {}}, group, true},
      {"first login account", {1000, 1000, {}}, std::nullopt, true},
      {"last login account", {59999, 100, {}}, std::nullopt, true},
      {"system account", {999, 999, {}}, std::nullopt, false},
      {"nobody", {65534, 65534, {}}, std::nullopt, false},
      {"person outside the group", {1000, 1000, {27, 100}}, group, false},
      {"member by supplementary group", {1000, 1000, {27, group}}, group, true},
      {"member by primary group", {1001, group, {}}, group, true},
      {"system account in the group", {120, 120, {group}}, group, true},
  };
  for (const auto& c : cases) EXPECT_EQ(mayChange(c.caller, c.operators), c.may) << c.who;
}

// Stand-ins for the host's group database. An entry needs `needs` bytes of
// buffer, as a group with many members does; calls are counted.
struct fakeGroups {
  // The smallest buffer size the entry fits; any smaller size gets ERANGE, which makes
  // operatorGroup double its buffer.
  static inline std::size_t needs = 0;
  static inline int calls = 0;
  // A nonzero value is returned as the lookup's error once the buffer fits, to stand for failures
  // other than a short buffer.
  static inline int answer = 0;  // what a lookup that fits returns

  static int lookup(const char* name, group* entry, char* buffer, std::size_t size, group** found) {
    ++calls;
    *found = nullptr;
    if (std::string_view(name) != "orvane") return 0;
    // operatorGroup starts at 16384 bytes and doubles, so needs 16385 succeeds on the second call
    // (32768), and 5 MiB on the tenth (8 MiB).
    if (size < needs) return ERANGE;
    if (answer != 0) return answer;
    std::fill_n(buffer, needs, 'm');  // the whole buffer it claims is written
    entry->gr_gid = 977;
    *found = entry;
    return 0;
  }
  static int missing(const char*, group*, char*, std::size_t, group** found) {
    *found = nullptr;
    return 0;
  }
  static int interruptedOnce(const char* name, group* entry, char* buffer, std::size_t size,
                             group** found) {
    // Counts on `calls` being reset to 0 beforehand; otherwise no EINTR is ever returned.
    if (calls++ == 0) return EINTR;
    return lookup(name, entry, buffer, size, found);
  }
};

TEST(Caller, ALargeGroupIsFoundWhateverItsSize) {
  const Caller person{1000, 1000, {27}};
  // 100 and 16384 fit the first buffer, 16385 needs one doubling, 5 << 20 needs nine.
  for (std::size_t needs : {100u, 16384u, 16385u, 5u << 20}) {
    fakeGroups::needs = needs;
    fakeGroups::calls = 0;
    fakeGroups::answer = 0;
    auto group = operatorGroup(fakeGroups::lookup);
    ASSERT_TRUE(group) << needs << ": " << group.error().text();
    EXPECT_EQ(*group, gid_t{977}) << needs;
    EXPECT_FALSE(mayChange(person, group)) << needs << ": a person outside the group";
  }
  // calls is reset for each size, so this checks only the 5 MiB case, which takes ten calls.
  EXPECT_GT(fakeGroups::calls, 1) << "the buffer grew";
}

TEST(Caller, AFailedGroupLookupDeniesEveryoneButRoot) {
  const Caller person{1000, 1000, {}}, root{0, 0, {}};
  struct Case {
    const char* what;
    std::size_t needs;
    int answer;
  };
  // The last case needs 1 TiB: doubling stops once the buffer reaches 64 MiB, and the ERANGE there
  // becomes an error rather than a missing group.
  const Case cases[] = {
      {"I/O error", 0, EIO},
      {"no memory", 0, ENOMEM},
      {"a service unavailable", 0, EAGAIN},
      {"an entry too large for any buffer", std::size_t{1} << 40, 0},
  };
  for (const auto& c : cases) {
    fakeGroups::needs = c.needs;
    fakeGroups::answer = c.answer;
    auto group = operatorGroup(fakeGroups::lookup);
    EXPECT_FALSE(group) << c.what;
    EXPECT_FALSE(mayChange(person, group)) << c.what;
    EXPECT_TRUE(mayChange(root, group)) << c.what;
  }
}

TEST(Caller, OnlyAMissingGroupLetsLoginAccountsChangeThings) {
  // A lookup that returns 0 with a null result is "no such group": a success holding nullopt,
  // under which uid 1000 may change things.
  auto none = operatorGroup(fakeGroups::missing);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_TRUE(mayChange({1000, 1000, {}}, none));

  fakeGroups::needs = 100;
  fakeGroups::answer = 0;
  fakeGroups::calls = 0;
  auto interrupted = operatorGroup(fakeGroups::interruptedOnce);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(*interrupted, gid_t{977}) << "an interrupted lookup is asked again";
}

TEST(Caller, PeerCredentialsComeFromTheKernel) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Both ends of a fresh socketpair belong to this process, so the peer's uid and gid must be the
  // test's own effective ones.
  auto peer = peerOf(fds[0]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->gid, ::getegid());
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvane::svc
