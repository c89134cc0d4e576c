#include "wireguard/linux_tun.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace orvane::wireguard {

base::Error TunClosedError() {
  return base::Error::of(TunClosed{}, "wireguard: TUN device already closed");
}

base::Result<std::shared_ptr<LinuxTun>> LinuxTun::Create(const std::string& name, int mtu) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    return base::fail("wireguard: interface name \"" + name + "\" is not 1 to 15 bytes");
  }
  base::Fd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return base::fail(base::systemError("wireguard: opening /dev/net/tun", errno));
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &ifr) < 0) {
    return base::fail(base::systemError("wireguard: creating interface " + name, errno));
  }
  base::Fd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifr.ifr_mtu = mtu;
  if (!control || ::ioctl(control.get(), SIOCSIFMTU, &ifr) < 0) {
    return base::fail(base::systemError("wireguard: setting the MTU of " + name, errno));
  }
  base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::fail(base::systemError("wireguard: eventfd", errno));
  return std::shared_ptr<LinuxTun>(new LinuxTun(std::move(fd), std::move(wake), ifr.ifr_name, mtu));
}

LinuxTun::LinuxTun(base::Fd fd, base::Fd wake, std::string name, int mtu)
    : fd_(std::move(fd)), wake_(std::move(wake)), name_(std::move(name)), mtu_(mtu) {}

LinuxTun::~LinuxTun() { (void)Close(); }

base::Result<std::size_t> LinuxTun::Read(std::span<const std::span<std::uint8_t>> bufs,
                                         std::span<std::size_t> sizes, std::size_t offset) {
  std::shared_lock lock(fdMu_);
  for (;;) {
    if (closed_) return base::fail(TunClosedError());
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::systemError("wireguard: polling the TUN device", errno));
    }
    if (closed_ || (fds[1].revents & POLLIN)) return base::fail(TunClosedError());
    std::size_t n = 0;
    while (n < bufs.size()) {
      auto room = bufs[n].subspan(offset);
      ssize_t got = ::read(fd_.get(), room.data(), room.size());
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) break;
        if (n > 0) break;
        return base::fail(base::systemError("wireguard: reading the TUN device", errno));
      }
      sizes[n++] = static_cast<std::size_t>(got);
    }
    if (n > 0) return n;
  }
}

base::Result<std::size_t> LinuxTun::Write(std::span<const std::span<std::uint8_t>> bufs,
                                          std::size_t offset) {
  std::shared_lock lock(fdMu_);
  if (closed_) return base::fail(TunClosedError());
  // The host may refuse one packet (a malformed one, say); the rest of the
  // batch still goes, and the first refusal is reported after them.
  int refused = 0;
  for (std::size_t i = 0; i < bufs.size(); ++i) {
    auto packet = bufs[i].subspan(offset);
    if (::write(fd_.get(), packet.data(), packet.size()) < 0 && errno != EAGAIN && !refused) {
      refused = errno;
    }
  }
  if (refused) return base::fail(base::systemError("wireguard: writing the TUN device", refused));
  return bufs.size();
}

base::Status LinuxTun::Close() {
  if (closed_.exchange(true)) return {};
  std::uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  std::unique_lock lock(fdMu_);
  fd_.reset();
  return {};
}

}  // namespace orvane::wireguard
