#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/fd.h"

// Where the service lives on a Linux host, and what it reads of the host.
namespace orvane::svc {

inline constexpr const char* kLogDir = "/var/log/orvane";
inline constexpr const char* kStateDir = "/var/lib/orvane";
inline constexpr const char* kSocketDir = "/run/orvane";
inline constexpr const char* kSocketPath = "/run/orvane/vpn2.sock";
inline constexpr const char* kPlatform = "linux";
// Every socket the service opens itself carries this mark, which keeps it
// out of the tunnel routing and lets it through the kill switch.
inline constexpr std::uint32_t kFwmark = 28530;

// Creates the log and state directories; the state directory is forced back
// to 0700 on every start.
base::Status platformDirs();

// "linux/" and the kernel release cut before its first "-" or "+" (when that
// is not its first character); "linux/unknown" when uname fails.
std::string osVersion();
std::string osVersionOf(const std::string& release);

// Resident bytes of this process and the host's available memory, 0 where
// unreadable.
std::pair<std::uint64_t, std::uint64_t> memory();

// A unix stream socket listening at kSocketPath, reachable by every local
// user (mode 0666); a file left at the path is replaced.
base::Result<base::Fd> listenPlatform(const std::string& dir, const std::string& path);

}  // namespace orvane::svc
