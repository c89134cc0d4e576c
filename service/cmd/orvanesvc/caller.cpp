#include "cmd/orvanesvc/caller.h"

#include <grp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace orvane::svc {

namespace {

constexpr uid_t kFirstPersonUid = 1000;
constexpr uid_t kLastPersonUid = 59999;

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

std::optional<gid_t> operatorGroup() {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrnam_r("orvane", &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  return found->gr_gid;
}

bool mayChange(const Caller& caller, std::optional<gid_t> group) {
  if (caller.uid == 0) return true;
  if (group) {
    return caller.gid == *group || std::ranges::find(caller.groups, *group) != caller.groups.end();
  }
  return caller.uid >= kFirstPersonUid && caller.uid <= kLastPersonUid;
}

}  // namespace orvane::svc
