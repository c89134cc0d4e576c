/*
 * Moves encrypted datagrams over one UDP socket, a dual-stack IPv6 socket or IPv4 where IPv6 is
 * missing. Open builds the socket with local-address reporting, receive coalescing and large
 * buffers. Receive fills a batch with recvmmsg and tags each datagram with its sender, its local
 * address and its coalesced segment size. Send groups datagrams into sendmmsg messages, using
 * segmentation offload where allowed, and falls back to one send per datagram. Receive, Send,
 * SetMark and Descriptor hold mu_ shared and Open and Close hold it exclusive. Close clears open_
 * and signals the eventfd before it takes the lock, so that a Receive blocked in poll returns and
 * lets the lock go.
 */
#include "wireguard/udp_bind.h"

#include <linux/udp.h>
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

// Clearing IPV6_V6ONLY lets the IPv6 socket carry IPv4 traffic as mapped addresses. A mark of 0 is
// not set. If one of the optional options below fails, the socket keeps its default.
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
  // Let the kernel hand over runs of datagrams from one sender at once.
  (void)::setsockopt(fd.get(), IPPROTO_UDP, UDP_GRO, &one, sizeof one);
  // Room for bursts while the receiving thread is busy decrypting.
  int buffer = 4 << 20;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
  // With port 0 the kernel picks a port, and boundPort reports which one.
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

// Returns 0 when the bound address cannot be read as an endpoint.
std::uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  auto endpoint = Endpoint::FromSockaddr(address);
  return endpoint ? endpoint->port : 0;
}

// Control messages: a packet's local address (room for an in6_pktinfo,
// the larger of the two kinds) and a segment size for offloaded sends.
static_assert(UdpBind::kControlSize >= CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int)));

// The segment size of a coalesced receive, or 0.
std::size_t segmentOf(msghdr& h) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      // A size of zero or less is treated as no coalescing.
      return size > 0 ? static_cast<std::size_t>(size) : 0;
    }
  }
  return 0;
}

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
      // A mapped IPv4 address is cut to its last four bytes and not marked v6, so it looks the
      // same as one from an IPv4 socket.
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

// Writes one control message at `at` and returns the room it took.
template <class T>
std::size_t putControl(std::uint8_t* at, int level, int type, const T& value) {
  auto* c = reinterpret_cast<cmsghdr*>(at);
  c->cmsg_level = level;
  c->cmsg_type = type;
  c->cmsg_len = CMSG_LEN(sizeof value);
  std::memcpy(CMSG_DATA(c), &value, sizeof value);
  // CMSG_LEN counts the header and the value. CMSG_SPACE adds alignment padding, so the next
  // message starts aligned.
  return CMSG_SPACE(sizeof value);
}

// Asks the kernel to send from the endpoint's local address, if it has one
// of the same family, and to cut the message into `segment`-byte datagrams
// when that is not 0. Returns the control length used.
std::size_t fillControl(UdpBind::Control& control, const Endpoint& to, std::uint16_t segment) {
  // Zeroing clears stale bytes from an earlier use of the same buffer.
  control.fill(0);
  std::size_t used = 0;
  // A local address of the other family cannot be the source, so the kernel is left to choose one.
  if (to.local && to.local->v6 == to.address.v6) {
    if (!to.local->v6) {
      in_pktinfo info{};
      // On IPv4, ipi_spec_dst is the field that sets the source of an outgoing datagram.
      std::memcpy(&info.ipi_spec_dst, to.local->bytes.data(), 4);
      used += putControl(control.data() + used, IPPROTO_IP, IP_PKTINFO, info);
    } else {
      in6_pktinfo info{};
      std::memcpy(&info.ipi6_addr, to.local->bytes.data(), 16);
      used += putControl(control.data() + used, IPPROTO_IPV6, IPV6_PKTINFO, info);
    }
  }
  if (segment != 0) used += putControl(control.data() + used, IPPROTO_UDP, UDP_SEGMENT, segment);
  return used;
}

}  // namespace

base::Error BindClosedError() { return base::Error::of(BindClosed{}, "wireguard: bind is closed"); }

// One eventfd lasts for the object's whole life and serves every Open and Close.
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
  // Only when the host has no IPv6 does Open retry with an IPv4 socket. Any other failure is
  // returned as it is.
  if (!fd && errno == EAFNOSUPPORT) {
    fd = makeSocket(AF_INET, port, mark_);
    v6_ = false;
  }
  if (!fd) return std::unexpected(fd.error());
  socket_ = std::move(*fd);
  // open_ is set only after socket_ is assigned, while the lock is held.
  open_ = true;
  return boundPort(socket_.get());
}

base::Status UdpBind::Close() {
  // exchange lets only the first of several calls go on, so a repeated Close does nothing.
  if (!open_.exchange(false)) return {};
  std::uint64_t one = 1;
  (void)::write(wake_.get(), &one, sizeof one);
  // A Receive holds the shared lock while it sits in poll. The write above wakes it, and without
  // that this lock could wait forever.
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
    // The headers are rebuilt before each try because recvmmsg overwrites msg_namelen and
    // msg_controllen with the sizes it received.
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
    // The wakeup may have come from Close, so open_ is checked again before reading.
    if (!open_) return base::fail(BindClosedError());
    int got = ::recvmmsg(socket_.get(), messages.data(), n, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      // A wakeup with nothing to read gives EAGAIN and goes back to poll.
      if (errno == EAGAIN || errno == EINTR) continue;
      return base::fail(base::systemError("wireguard: receiving", errno));
    }
    std::size_t kept = 0;
    // Say got is 3 and entry 1 has an unreadable source: entry 2's buffer is swapped into slot 1
    // and kept ends at 2. Buffers are swapped, not copied, so each one stays in the batch.
    for (int i = 0; i < got; ++i) {
      auto from = Endpoint::FromSockaddr(sources[i]);
      if (!from) continue;
      // Compact so the caller sees the first `kept` entries filled.
      if (kept != std::size_t(i)) std::swap(batch[kept].data, batch[i].data);
      // With coalescing, msg_len covers several datagrams of segment bytes each, and the last may
      // be shorter.
      batch[kept].size = messages[i].msg_len;
      batch[kept].endpoint = *from;
      batch[kept].endpoint.local = localAddressOf(messages[i].msg_hdr);
      batch[kept].segment = segmentOf(messages[i].msg_hdr);
      ++kept;
    }
    // If every datagram was dropped, the loop waits again rather than returning 0.
    if (kept > 0) return kept;
  }
}

base::Status UdpBind::Send(std::span<const Datagram> batch) {
  std::shared_lock lock(mu_);
  if (!open_) return base::fail(BindClosedError());
  std::array<mmsghdr, kBatch> messages;
  std::array<iovec, kBatch> vectors;
  std::array<sockaddr_storage, kBatch> targets;
  std::array<Control, kBatch> controls;
  int lastError = 0;
  std::size_t i = 0;
  while (i < batch.size()) {
    // Fill up to kBatch messages, each one datagram or, with segmentation
    // offload, a run of equal-sized datagrams to the same endpoint that
    // the kernel cuts apart (only the last may be shorter).
    std::size_t n = 0, v = 0;
    // messages and vectors are both kBatch long, so both counts are bounded.
    while (i < batch.size() && n < kBatch && v < kBatch) {
      const Datagram& first = batch[i++];
      if (!v6_ && first.endpoint.address.v6) continue;  // unreachable from an IPv4-only socket
      std::size_t start = v;
      vectors[v++] = {first.data.data(), first.size};
      std::size_t total = first.size;
      // Sizes 1452, 1452, 1000 and 1452 to one endpoint make one message of three vectors, because
      // the shorter 1000 ends the run. The last 1452 starts the next message.
      while (gso_ && i < batch.size() && v < kBatch && v - start < kMaxSegments &&
             batch[i].endpoint == first.endpoint && batch[i].size <= first.size &&
             total + batch[i].size <= kMaxSegmentedSize) {
        const Datagram& next = batch[i++];
        vectors[v++] = {next.data.data(), next.size};
        total += next.size;
        if (next.size < first.size) break;
      }
      auto& h = messages[n].msg_hdr;
      h = {};
      h.msg_iov = &vectors[start];
      h.msg_iovlen = v - start;
      h.msg_name = &targets[n];
      h.msg_namelen = first.endpoint.ToSockaddr(targets[n], v6_);
      // The segment size is set only when there is more than one vector. It is the first
      // datagram's size.
      std::uint16_t segment = h.msg_iovlen > 1 ? static_cast<std::uint16_t>(first.size) : 0;
      h.msg_controllen = fillControl(controls[n], first.endpoint, segment);
      h.msg_control = h.msg_controllen ? controls[n].data() : nullptr;
      ++n;
    }
    std::size_t done = 0;
    while (done < n) {
      // sendmmsg may send fewer messages than it was given, so done moves forward by the count
      // sent.
      int sent = ::sendmmsg(socket_.get(), messages.data() + done, n - done, 0);
      if (sent >= 0) {
        done += sent;
        continue;
      }
      if (errno == EINTR) continue;
      // Segmentation unsupported here, or a local address that went away
      // with a network change: send the message's datagrams one by one and
      // let the kernel pick the source.
      if (errno == EIO) gso_ = false;
      if (int failed = sendEach(messages[done].msg_hdr); failed) lastError = failed;
      ++done;
    }
  }
  // Only the last error is reported. Every other datagram was still tried.
  if (lastError) return base::fail(base::systemError("wireguard: sending", lastError));
  return {};
}

// Without control messages the kernel picks the source address and sends no segmented datagrams.
int UdpBind::sendEach(const msghdr& message) const {
  int lastError = 0;
  for (std::size_t k = 0; k < message.msg_iovlen; ++k) {
    msghdr one{};
    one.msg_name = message.msg_name;
    one.msg_namelen = message.msg_namelen;
    one.msg_iov = &message.msg_iov[k];
    one.msg_iovlen = 1;
    while (::sendmsg(socket_.get(), &one, 0) < 0) {
      if (errno == EINTR) continue;
      lastError = errno;
      break;
    }
  }
  return lastError;
}

base::Status UdpBind::SetMark(std::uint32_t mark) {
  // The mark is stored before the check, so a later Open applies it even when the socket is closed
  // now.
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
  // A Close may run after this returns, so the descriptor can be closed under the caller.
  return open_ ? socket_.get() : -1;
}

}  // namespace orvane::wireguard
