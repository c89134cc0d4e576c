#include "cmd/orvanesvc/caller.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::svc {
namespace {

TEST(Caller, WhoMayChangeThings) {
  const gid_t group = 977;
  struct Case {
    const char* who;
    Caller caller;
    std::optional<gid_t> operators;
    bool may;
  };
  const Case cases[] = {
      {"root", {0, 0, {}}, std::nullopt, true},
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

TEST(Caller, PeerCredentialsComeFromTheKernel) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto peer = peerOf(fds[0]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->gid, ::getegid());
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvane::svc
