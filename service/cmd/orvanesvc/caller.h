#pragma once

#include <grp.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "base/error.h"

namespace orvane::svc {

// Who is at the other end of a control-socket connection, as the kernel saw
// it when the connection was made.
struct Caller {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;  // supplementary groups
};

// The credentials of a connected unix-socket peer; nullopt when the kernel
// does not tell.
std::optional<Caller> peerOf(int fd);

// What the host knows of the system group "orvane": its gid, none when the
// host has no such group, or an error when the lookup itself failed.
using OperatorGroup = base::Result<std::optional<gid_t>>;

// getgrnam_r's shape, so tests can stand in for the host's group database.
using GroupLookup = int (*)(const char* name, group* entry, char* buffer, std::size_t size,
                            group** found);

// Looks the group up, growing the buffer while the entry does not fit (a
// group with many members); any failure other than "no such group" is an
// error, never taken for a missing group.
OperatorGroup operatorGroup(GroupLookup lookup = ::getgrnam_r);

// Whether a caller may use the commands that change something. Root always
// may. With an "orvane" group, only its members may; without one, people's
// login accounts (uid 1000 to 59999) may and system accounts may not. When
// the group could not be looked up, only root may.
bool mayChange(const Caller& caller, const OperatorGroup& group);

}  // namespace orvane::svc
