#include "wireguard/udp_bind.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvane::wireguard {
namespace {

base::Result<base::Fd> makeSocket(int family, std::uint16_t port, std::uint32_t mark) {
  base::Fd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return base::fail(base::systemError("wireguard: UDP socket", errno));
  int zero = 0;
  if (family == AF_INET6 &&
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) < 0) {
    return base::fail(base::systemError("wireguard: dual-stack socket", errno));
  }
  if (mark != 0 && ::setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) < 0) {
    return base::fail(base::systemError("wireguard: SO_MARK", errno));
  }
  // The local address of each datagram, so replies leave from it.
  int one = 1;
  (void)::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  if (family == AF_INET6) {
    (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
  }
  // Room for bursts while the receiving thread is busy decrypting.
  int buffer = 4 << 20;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(port);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(port);
    length = sizeof *a;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) < 0) {
    return base::fail(
        base::systemError("wireguard: binding UDP port " + std::to_string(port), errno));
  }
  return fd;
}

std::uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  auto endpoint = Endpoint::FromSockaddr(address);
  return endpoint ? endpoint->port : 0;
}

// Control messages carrying a packet's local address: room for one
// in6_pktinfo, the larger of the two.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(in6_pktinfo));
using Control = std::array<std::uint8_t, kControlSize>;

std::optional<IpAddress> localAddressOf(msghdr& h) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    IpAddress a;
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      std::memcpy(a.bytes.data(), &info.ipi_addr, 4);
      return a;
    }
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      if (IN6_IS_ADDR_V4MAPPED(&info.ipi6_addr)) {
        std::memcpy(a.bytes.data(), &info.ipi6_addr.s6_addr[12], 4);
      } else {
        a.v6 = true;
        std::memcpy(a.bytes.data(), &info.ipi6_addr, 16);
      }
      return a;
    }
  }
  return std::nullopt;
}

// Asks the kernel to send from `local`; returns the control length used.
std::size_t setLocalAddress(Control& control, const IpAddress& local) {
  control.fill(0);
  auto* c = reinterpret_cast<cmsghdr*>(control.data());
  if (!local.v6) {
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    std::memcpy(&info.ipi_spec_dst, local.bytes.data(), 4);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return CMSG_SPACE(sizeof(in_pktinfo));
  }
  c->cmsg_level = IPPROTO_IPV6;
  c->cmsg_type = IPV6_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
  in6_pktinfo info{};
  std::memcpy(&info.ipi6_addr, local.bytes.data(), 16);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  return CMSG_SPACE(sizeof(in6_pktinfo));
}

}  // namespace

base::Error BindClosedError() { return base::Error::of(BindClosed{}, "wireguard: bind is closed"); }

UdpBind::UdpBind() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) std::abort();  // only fails when the process is out of descriptors
}

UdpBind::~UdpBind() { (void)Close(); }

base::Result<std::uint16_t> UdpBind::Open(std::uint16_t port) {
  (void)Close();
  std::unique_lock lock(mu_);
  std::uint64_t drained;
  (void)::read(wake_.get(), &drained, sizeof drained);
  auto fd = makeSocket(AF_INET6, port, mark_);
  v6_ = true;
  if (!fd && errno == EAFNOSUPPORT) {
    fd = makeSocket(AF_INET, port, mark_);
    v6_ = false;
  }
  if (!fd) return std::unexpected(fd.error());
  socket_ = std::move(*fd);
  open_ = true;
  return boundPort(socket_.get());
}

base::Status UdpBind::Close() {
  if (!open_.exchange(false)) return {};
  std::uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  std::unique_lock lock(mu_);
  socket_.reset();
  return {};
}

base::Result<std::size_t> UdpBind::Receive(std::span<Datagram> batch) {
  std::shared_lock lock(mu_);
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  std::array<sockaddr_storage, kBatch> sources{};
  std::array<Control, kBatch> controls;
  std::size_t n = std::min(batch.size(), kBatch);
  for (;;) {
    for (std::size_t i = 0; i < n; ++i) {
      vectors[i] = {batch[i].data.data(), batch[i].data.size()};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &sources[i];
      messages[i].msg_hdr.msg_namelen = sizeof sources[i];
      messages[i].msg_hdr.msg_control = controls[i].data();
      messages[i].msg_hdr.msg_controllen = kControlSize;
    }
    if (!open_) return base::fail(BindClosedError());
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::systemError("wireguard: polling the UDP socket", errno));
    }
    if (!open_) return base::fail(BindClosedError());
    int got = ::recvmmsg(socket_.get(), messages.data(), n, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return base::fail(base::systemError("wireguard: receiving", errno));
    }
    std::size_t kept = 0;
    for (int i = 0; i < got; ++i) {
      auto from = Endpoint::FromSockaddr(sources[i]);
      if (!from) continue;
      // Compact so the caller sees the first `kept` entries filled.
      if (kept != std::size_t(i)) std::swap(batch[kept].data, batch[i].data);
      batch[kept].size = messages[i].msg_len;
      batch[kept].endpoint = *from;
      batch[kept].endpoint.local = localAddressOf(messages[i].msg_hdr);
      ++kept;
    }
    if (kept > 0) return kept;
  }
}

base::Status UdpBind::Send(std::span<const Datagram> batch) {
  std::shared_lock lock(mu_);
  if (!open_) return base::fail(BindClosedError());
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  std::array<sockaddr_storage, kBatch> targets{};
  std::array<Control, kBatch> controls;
  int lastError = 0;
  while (!batch.empty()) {
    std::size_t n = 0;
    for (const auto& d : batch.first(std::min(batch.size(), kBatch))) {
      if (!v6_ && d.endpoint.address.v6) continue;  // unreachable from an IPv4-only socket
      vectors[n] = {d.data.data(), d.size};
      messages[n].msg_hdr = {};
      messages[n].msg_hdr.msg_iov = &vectors[n];
      messages[n].msg_hdr.msg_iovlen = 1;
      messages[n].msg_hdr.msg_name = &targets[n];
      messages[n].msg_hdr.msg_namelen = d.endpoint.ToSockaddr(targets[n], v6_);
      if (d.endpoint.local && d.endpoint.local->v6 == d.endpoint.address.v6) {
        messages[n].msg_hdr.msg_control = controls[n].data();
        messages[n].msg_hdr.msg_controllen = setLocalAddress(controls[n], *d.endpoint.local);
      }
      ++n;
    }
    batch = batch.subspan(std::min(batch.size(), kBatch));
    std::size_t done = 0;
    while (done < n) {
      int sent = ::sendmmsg(socket_.get(), messages.data() + done, n - done, 0);
      if (sent < 0) {
        if (errno == EINTR) continue;
        auto& failed = messages[done].msg_hdr;
        if (failed.msg_control != nullptr) {
          // The local address went away (a network change): let the
          // kernel pick the source instead.
          failed.msg_control = nullptr;
          failed.msg_controllen = 0;
          continue;
        }
        // One unreachable destination must not hold back the rest.
        lastError = errno;
        ++done;
        continue;
      }
      done += sent;
    }
  }
  if (lastError) return base::fail(base::systemError("wireguard: sending", lastError));
  return {};
}

base::Status UdpBind::SetMark(std::uint32_t mark) {
  mark_ = mark;
  std::shared_lock lock(mu_);
  if (!open_) return {};
  if (::setsockopt(socket_.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) < 0) {
    return base::fail(base::systemError("wireguard: SO_MARK", errno));
  }
  return {};
}

int UdpBind::Descriptor() const {
  std::shared_lock lock(mu_);
  return open_ ? socket_.get() : -1;
}

}  // namespace orvane::wireguard
