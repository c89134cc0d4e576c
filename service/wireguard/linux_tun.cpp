/*
 * Drives a Linux TUN interface, either one packet per read and write or, with offloads on, through
 * a virtio header that lets the kernel pass super-packets. Read cuts each super-packet into
 * segments held in pending_ across calls. Write groups a batch with the coalescer and sends each
 * group as one super-packet. Read and Write hold fdMu_ shared, and Close takes it exclusively, so
 * the descriptor closes only after every call in flight has left.
 */
#include "wireguard/linux_tun.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace orvane::wireguard {
namespace {

// UDP segmentation offload; newer than the kernel headers we build with.
constexpr unsigned kTunUso4 = 0x20;
constexpr unsigned kTunUso6 = 0x40;

constexpr unsigned kTcpOffloads = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;

// IFF_NO_PI drops the packet-information prefix, and IFF_VNET_HDR makes every read and write start
// with a virtio header. Create checks that the name is shorter than IFNAMSIZ, so the copy into the
// zeroed ifr keeps its terminator.
base::Result<base::Fd> openInterface(const std::string& name, bool vnetHeader) {
  base::Fd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return base::fail(base::systemError("wireguard: opening /dev/net/tun", errno));
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | (vnetHeader ? IFF_VNET_HDR : 0);
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &ifr) < 0) {
    return base::fail(base::systemError("wireguard: creating interface " + name, errno));
  }
  return fd;
}

// Asks for UDP segmentation too where the kernel has it.
bool enableOffloads(int fd) {
  // Tries the TCP offloads together with UDP segmentation first, then the TCP offloads alone, for
  // a kernel that refuses the newer flags.
  return ::ioctl(fd, TUNSETOFFLOAD, kTcpOffloads | kTunUso4 | kTunUso6) == 0 ||
         ::ioctl(fd, TUNSETOFFLOAD, kTcpOffloads) == 0;
}

}  // namespace

base::Error TunClosedError() {
  return base::Error::of(TunClosed{}, "wireguard: TUN device already closed");
}

base::Result<std::shared_ptr<LinuxTun>> LinuxTun::Create(const std::string& name, int mtu,
                                                         Offloads offloads) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    return base::fail("wireguard: interface name \"" + name + "\" is not 1 to 15 bytes");
  }
  bool offloading = offloads == Offloads::kOn;
  auto fd = openInterface(name, offloading);
  if (offloading && (!fd || !enableOffloads(fd->get()))) {
    // Closing the refused descriptor removes its interface, so the name is
    // free again for a plain one.
    offloading = false;
    if (fd) fd->reset();
    fd = openInterface(name, false);
  }
  if (!fd) return std::unexpected(fd.error());
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  // The MTU is set by interface name through an ordinary datagram socket, which closes when Create
  // returns.
  base::Fd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifr.ifr_mtu = mtu;
  if (!control || ::ioctl(control.get(), SIOCSIFMTU, &ifr) < 0) {
    return base::fail(base::systemError("wireguard: setting the MTU of " + name, errno));
  }
  base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::fail(base::systemError("wireguard: eventfd", errno));
  return std::shared_ptr<LinuxTun>(
      new LinuxTun(std::move(*fd), std::move(wake), ifr.ifr_name, mtu, offloading));
}

LinuxTun::LinuxTun(base::Fd fd, base::Fd wake, std::string name, int mtu, bool offloading)
    : fd_(std::move(fd)),
      offloading_(offloading),
      wake_(std::move(wake)),
      name_(std::move(name)),
      mtu_(mtu) {
  if (offloading_) {
    // Left uninitialised, so only what packets touch becomes resident.
    readBuffer_.reset(new std::uint8_t[kMaxVirtioPacket]);
    writeBuffer_.reset(new std::uint8_t[kMaxVirtioPacket]);
  }
}

LinuxTun::~LinuxTun() { (void)Close(); }

base::Result<std::size_t> LinuxTun::Read(std::span<const std::span<std::uint8_t>> bufs,
                                         std::span<std::size_t> sizes, std::size_t offset) {
  std::shared_lock lock(fdMu_);
  // readMu_ is taken only when offloading, because then readers share readBuffer_ and the pending
  // super-packet. Plain reads fill each caller's own buffers.
  std::unique_lock reading(readMu_, std::defer_lock);
  if (offloading_) reading.lock();
  for (;;) {
    if (closed_) return base::fail(TunClosedError());
    // Segments left from an earlier super-packet are handed out first, without waiting.
    std::size_t n = offloading_ ? takePending(bufs, sizes, offset, 0) : 0;
    if (n == 0) {
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return base::fail(base::systemError("wireguard: polling the TUN device", errno));
      }
      // The eventfd is never read, so once Close writes it, every later poll returns at once and
      // reports the device closed.
      if (closed_ || (fds[1].revents & POLLIN)) return base::fail(TunClosedError());
    }
    while (n < bufs.size()) {
      auto room =
          offloading_ ? std::span(readBuffer_.get(), kMaxVirtioPacket) : bufs[n].subspan(offset);
      ssize_t got = ::read(fd_.get(), room.data(), room.size());
      if (got < 0) {
        // Nothing more is ready: packets already taken are returned, and otherwise the outer loop
        // polls again.
        if (errno == EAGAIN || errno == EINTR) break;
        if (n > 0) break;
        return base::fail(base::systemError("wireguard: reading the TUN device", errno));
      }
      if (!offloading_) {
        sizes[n++] = static_cast<std::size_t>(got);
        continue;
      }
      pending_.reset();
      // Reads shorter than a virtio header are dropped. A header that Parse refuses also leaves
      // pending_ empty, which drops that read.
      if (static_cast<std::size_t>(got) < VirtioHeader::kSize) continue;
      auto header = VirtioHeader::Read(room.first<VirtioHeader::kSize>());
      pending_ =
          SuperPacket::Parse(header, room.subspan(VirtioHeader::kSize, got - VirtioHeader::kSize));
      pendingNext_ = 0;
      n = takePending(bufs, sizes, offset, n);
    }
    if (n > 0) return n;
  }
}

std::size_t LinuxTun::takePending(std::span<const std::span<std::uint8_t>> bufs,
                                  std::span<std::size_t> sizes, std::size_t offset, std::size_t n) {
  // Example: a super-packet of five segments with three buffers fills all three and leaves
  // pendingNext_ at 3. The next Read hands out the other two before reading again.
  while (pending_ && n < bufs.size()) {
    // A segment that does not fit its buffer is dropped, as a packet too
    // large for the reader's buffer would be.
    if (auto size = pending_->WriteSegment(pendingNext_, bufs[n].subspan(offset))) {
      sizes[n++] = *size;
    }
    // The index advances even for a dropped segment, so a segment too large for its buffer is
    // never retried.
    if (++pendingNext_ == pending_->Segments()) pending_.reset();
  }
  return n;
}

base::Result<std::size_t> LinuxTun::Write(std::span<const std::span<std::uint8_t>> bufs,
                                          std::size_t offset) {
  std::shared_lock lock(fdMu_);
  if (closed_) return base::fail(TunClosedError());
  // The host may refuse one packet (a malformed one, say); the rest of the
  // batch still goes, and the first refusal is reported after them.
  int refused = 0;
  auto note = [&](ssize_t written) {
    // EAGAIN drops the packet without counting as a refusal; only the first other errno is kept.
    if (written < 0 && errno != EAGAIN && !refused) refused = errno;
  };
  if (!offloading_) {
    for (const auto& buf : bufs) {
      auto packet = buf.subspan(offset);
      note(::write(fd_.get(), packet.data(), packet.size()));
    }
  } else {
    // writeMu_ guards the coalescer and writeBuffer_, which every offloading writer shares.
    std::lock_guard writing(writeMu_);
    for (const auto& group : coalescer_.Plan(bufs, offset)) {
      if (group.count > 1) {
        auto size =
            coalescer_.Build(group, bufs, offset, std::span(writeBuffer_.get(), kMaxVirtioPacket));
        if (::write(fd_.get(), writeBuffer_.get(), size) >= 0 || errno == EAGAIN) continue;
        // A kernel that will not take the super-packet may still take its
        // segments one by one.
      }
      // Walks the group's members through Next. Single packets and the packets of a refused
      // super-packet each go out behind a zeroed header.
      for (std::size_t k = 0, i = group.first; k < group.count; ++k, i = coalescer_.Next(i)) {
        note(writeWithPlainHeader(bufs[i].subspan(offset)));
      }
    }
  }
  if (refused) return base::fail(base::systemError("wireguard: writing the TUN device", refused));
  return bufs.size();
}

// A descriptor opened with IFF_VNET_HDR expects a header before every packet. An all-zero header
// asks for no offload work, and writev avoids copying the packet behind it.
ssize_t LinuxTun::writeWithPlainHeader(std::span<const std::uint8_t> packet) {
  std::uint8_t header[VirtioHeader::kSize] = {};
  iovec parts[2] = {{header, sizeof header},
                    {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
  return ::writev(fd_.get(), parts, 2);
}

base::Status LinuxTun::Close() {
  // exchange makes Close idempotent, so the destructor's call after an explicit one does nothing.
  // The eventfd is written before fdMu_ is taken exclusively, because a Read blocked in poll holds
  // it shared and would otherwise never let go.
  if (closed_.exchange(true)) return {};
  std::uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  std::unique_lock lock(fdMu_);
  fd_.reset();
  return {};
}

}  // namespace orvane::wireguard
