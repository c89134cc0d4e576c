#include "cmd/orvanesvc/dns_config.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/file.h"
#include "wireguard/ip.h"

namespace orvane::svc {

namespace {

constexpr const char* kResolverFile = "/etc/resolv.conf";
// Enough for any address in text form; a longer entry is no address anyway.
constexpr std::size_t kLoggedEntryBytes = 64;

// Writes the resolver file in place rather than renaming a new one over it:
// it is often a symlink or a mount point owned by someone else, and the undo
// must give back the very same file.
base::Status writeInPlace(const char* path, std::string_view bytes) {
  base::Fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return base::fail(base::systemError(path, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::systemError(path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return base::fail(base::systemError(path, errno));
  return {};
}

}  // namespace

base::Status dnsConfig::set(const std::vector<std::string>& servers) {
  if (servers.empty()) return {};
  std::vector<std::string> kept;
  for (const auto& server : servers) {
    if (auto address = wireguard::IpAddress::Parse(server)) {
      kept.push_back(address->ToString());
    } else {
      // Quoted: the entry comes from outside and must not break the log line.
      log_.Warnf("W2V-188: DNS server %s dropped: not an IP address",
                 logx::Quote(logx::Cut(server, kLoggedEntryBytes)));
    }
  }
  if (kept.empty()) return base::fail("no DNS server of the grant is an IP address");
  servers_ = kept;

  if (hostPrograms::onSearchPath("resolvectl")) {
    std::vector<std::string> args = {"dns", "orvane0"};
    args.insert(args.end(), kept.begin(), kept.end());
    if (programs_.run("resolvectl", args)) {
      (void)programs_.run("resolvectl", {"domain", "orvane0", "~."});
      (void)programs_.run("resolvectl", {"default-route", "orvane0", "true"});
      (void)programs_.run("resolvectl", {"flush-caches"});
      via_ = "resolved";
      return {};
    }
  }

  std::string lines;
  for (const auto& server : kept) lines += "nameserver " + server + "\n";

  if (hostPrograms::onSearchPath("resolvconf") &&
      programs_.run("resolvconf", {"-a", "orvane0", "-m", "0", "-x"}, lines)) {
    via_ = "resolvconf";
    return {};
  }

  auto previous = base::ReadFile(kResolverFile);
  if (!previous) {
    return base::fail(
        previous.error().wrap("no resolver mechanism and /etc/resolv.conf unreadable"));
  }
  // Kept on disk before the file changes, so that no crash can lose it.
  if (!backupFile_.empty()) {
    if (auto kept = base::WriteFileAtomic(backupFile_, *previous, 0600); !kept) {
      log_.Warnf("W2V-188: the resolver file's backup was not stored: %s", kept.error().text());
    }
  }
  if (auto written = writeInPlace(kResolverFile, std::string(kResolverMarker) + lines); !written) {
    // A failed write may have truncated the file already.
    (void)writeInPlace(kResolverFile, *previous);
    return base::fail(written.error().wrap("could not point DNS at the tunnel"));
  }
  backup_ = std::move(*previous);
  via_ = "file";
  return {};
}

void dnsConfig::restore() {
  if (via_ == "resolved") {
    (void)programs_.run("resolvectl", {"revert", "orvane0"});
  } else if (via_ == "resolvconf") {
    (void)programs_.run("resolvconf", {"-d", "orvane0"});
  } else if (via_ == "file" && backup_) {
    if (auto written = writeInPlace(kResolverFile, *backup_); !written) {
      log_.Errorf("W2V-188: the resolver file was not restored: %s", written.error().text());
    } else if (!backupFile_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(backupFile_, ignored);
    }
  }
  backup_.reset();
  via_ = "none";
}

void dnsConfig::recover(const hostPrograms& programs, const logx::Logger& log,
                        const std::filesystem::path& backupFile) {
  if (hostPrograms::onSearchPath("resolvconf")) programs.tryRun("resolvconf", {"-d", "orvane0"});
  if (backupFile.empty()) return;
  auto backup = base::ReadFile(backupFile);
  if (!backup) return;
  auto current = base::ReadFile(kResolverFile);
  // Only a file that still carries the marker is ours to put back; one that
  // someone wrote since stands.
  if (current && current->starts_with(kResolverMarker)) {
    if (auto written = writeInPlace(kResolverFile, *backup); !written) {
      log.Errorf("W2V-188: the resolver file of the previous run was not restored: %s",
                 written.error().text());
      return;
    }
    log.Infof("W2V-188: the resolver file of the previous run was restored");
  }
  std::error_code ignored;
  std::filesystem::remove(backupFile, ignored);
}

}  // namespace orvane::svc
