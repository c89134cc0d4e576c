#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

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

// The gid of the system group "orvane", when the host has one.
std::optional<gid_t> operatorGroup();

// Whether a caller may use the commands that change something. Root always
// may. With an "orvane" group, only its members may; without one, people's
// login accounts (uid 1000 to 59999) may and system accounts may not.
bool mayChange(const Caller& caller, std::optional<gid_t> group);

}  // namespace orvane::svc
