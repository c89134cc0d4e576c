#include "cmd/orvanesvc/caller.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace orvane::svc {

namespace {

constexpr uid_t kFirstPersonUid = 1000;
constexpr uid_t kLastPersonUid = 59999;
constexpr const char* kOperatorGroupName = "orvane";
// A group entry holds every member's name: directory-backed groups can run
// to megabytes. Past the largest size the lookup counts as failed.
constexpr std::size_t kFirstGroupBuffer = 16384;
constexpr std::size_t kLargestGroupBuffer = 64u << 20;

}  // namespace

std::optional<Caller> peerOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  Caller caller{cred.uid, cred.gid, {}};
  // The kernel says how much room the list needs when the first guess is short.
  std::vector<gid_t> groups(64);
  for (int tries = 0; tries < 2; ++tries) {
    len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      caller.groups = std::move(groups);
      return caller;
    }
    if (errno != ERANGE) break;
    groups.resize(len / sizeof(gid_t));
  }
  return caller;
}

OperatorGroup operatorGroup(GroupLookup lookup) {
  std::vector<char> buffer(kFirstGroupBuffer);
  for (;;) {
    group entry{};
    group* found = nullptr;
    int err = lookup(kOperatorGroupName, &entry, buffer.data(), buffer.size(), &found);
    if (err == 0) {
      if (!found) return std::nullopt;
      return found->gr_gid;
    }
    if (err == EINTR) continue;
    if (err != ERANGE || buffer.size() >= kLargestGroupBuffer) {
      return base::fail(base::systemError("looking up the group \"orvane\"", err));
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool mayChange(const Caller& caller, const OperatorGroup& group) {
  if (caller.uid == 0) return true;
  if (!group) return false;
  if (*group) {
    auto gid = **group;
    return caller.gid == gid || std::ranges::find(caller.groups, gid) != caller.groups.end();
  }
  return caller.uid >= kFirstPersonUid && caller.uid <= kLastPersonUid;
}

}  // namespace orvane::svc
