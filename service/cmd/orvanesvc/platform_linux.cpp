/*
 * Covers what the service needs from a Linux host. It makes its directories, builds a version
 * string from uname, reads its own and the host's memory from /proc, and opens the local control
 * socket. Each function stands alone; no state is shared between them.
 */
#include "cmd/orvanesvc/platform_linux.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "base/file.h"

namespace orvane::svc {

base::Status platformDirs() {
  if (auto s = base::MakeDirs(kLogDir, 0755); !s) return s;
  if (auto s = base::MakeDirs(kStateDir, 0700); !s) return s;
  // chmod sets 0700 whatever mode an existing directory had.
  if (::chmod(kStateDir, 0700) != 0) return base::fail(base::systemError("chmod " + std::string(kStateDir), errno));
  return {};
}

std::string osVersionOf(const std::string& release) {
  auto cut = release.find_first_of("-+");
  // When the release starts with "-" or "+", it is kept whole; "6.8.0-45-generic" gives
  // "linux/6.8.0".
  if (cut == 0 || cut == std::string::npos) return "linux/" + release;
  return "linux/" + release.substr(0, cut);
}

std::string osVersion() {
  struct utsname u{};
  if (::uname(&u) != 0) return "linux/unknown";
  return osVersionOf(u.release);
}

std::pair<std::uint64_t, std::uint64_t> memory() {
  std::uint64_t footprint = 0, available = 0;
  if (auto statm = base::ReadFile("/proc/self/statm")) {
    std::istringstream in(*statm);
    std::uint64_t size = 0, resident = 0;
    // The second field of statm is resident pages; 2500 pages of 4096 bytes give 10,240,000.
    if (in >> size >> resident) footprint = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  if (auto meminfo = base::ReadFile("/proc/meminfo")) {
    std::istringstream in(*meminfo);
    std::string key;
    std::uint64_t kb = 0;
    while (in >> key >> kb) {
      if (key == "MemAvailable:") {
        available = kb * 1024;
        break;
      }
      // The rest of the line, such as "kB", is skipped. MemAvailable is in KiB, hence the
      // multiplication by 1024.
      in.ignore(64, '\n');
    }
  }
  return {footprint, available};
}

base::Result<base::Fd> listenPlatform(const std::string& dir, const std::string& path) {
  if (auto s = base::MakeDirs(dir, 0755); !s) return base::fail(s.error());
  ::unlink(path.c_str());

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, which the memcpy copies.
  if (path.size() >= sizeof addr.sun_path) return base::fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::fail(base::systemError("socket", errno));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return base::fail(base::systemError("bind " + path, errno));
  }
  if (::listen(fd.get(), 64) != 0) return base::fail(base::systemError("listen " + path, errno));
  // The mode is set after bind, which is what creates the file.
  if (::chmod(path.c_str(), 0666) != 0) return base::fail(base::systemError("chmod " + path, errno));
  return fd;
}

}  // namespace orvane::svc
