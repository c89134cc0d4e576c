#include "wireguard/linux_tun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/run.h"
#include "wireguard/buffers.h"
#include "wireguard/test_packets.h"

namespace orvane::wireguard {
namespace {

using testing::UdpPacket;

// A UDP packet to 10.77.0.1:12345 with a valid IPv4 header checksum, so the
// host's stack takes it.
std::vector<std::uint8_t> deliverable(std::string_view payload) {
  auto p = UdpPacket("10.77.0.2", "10.77.0.1", payload);
  p[22] = 0x30;  // destination port 12345
  p[23] = 0x39;
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += p[i] << 8 | p[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  p[10] = static_cast<std::uint8_t>(~sum >> 8);
  p[11] = static_cast<std::uint8_t>(~sum);
  return p;
}

// Runs in a child in a network namespace of its own; the exit status says
// which step failed (0: both good packets arrived).
int writeBatchWithOneRefusedPacket() {
  if (::unshare(CLONE_NEWNET) != 0) return 10;
  auto tun = LinuxTun::Create("orvtunw0", 1420);
  if (!tun) return 11;
  if (!base::Run("ip", {"addr", "add", "10.77.0.1/24", "dev", "orvtunw0"}, "") ||
      !base::Run("ip", {"link", "set", "orvtunw0", "up"}, "")) {
    return 12;
  }
  int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(12345);
  at.sin_addr.s_addr = inet_addr("10.77.0.1");
  timeval timeout{2, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return 13;

  auto first = deliverable("first");
  std::vector<std::uint8_t> refused(28, 0);  // IP version 0: the host refuses it
  auto last = deliverable("last");
  std::vector<std::span<std::uint8_t>> batch = {first, refused, last};
  if ((*tun)->Write(batch, 0)) return 14;  // the refusal is still reported

  for (std::string_view want : {"first", "last"}) {
    char got[64];
    ssize_t n = ::recv(sock, got, sizeof got, 0);
    if (n < 0 || std::string_view(got, n) != want) return 15;
  }
  return 0;
}

TEST(LinuxTun, ARefusedPacketDoesNotDropTheRestOfTheBatch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(writeBatchWithOneRefusedPacket());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs in a child in a network namespace of its own: a UDP offload send of
// 40 datagrams leaves through the TUN device as 40 datagrams, whatever form
// the kernel hands it over in. Exit status 0 when all came intact.
int readSegmentedBurst(LinuxTun::Offloads offloads) {
  if (::unshare(CLONE_NEWNET) != 0) return 10;
  auto tun = LinuxTun::Create("orvtunw1", 1420, offloads);
  if (!tun) return 11;
  if ((*tun)->Offloading() != (offloads == LinuxTun::Offloads::kOn)) return 12;
  if (!base::Run("ip", {"addr", "add", "10.78.0.1/24", "dev", "orvtunw1"}, "") ||
      !base::Run("ip", {"link", "set", "orvtunw1", "up"}, "")) {
    return 13;
  }
  constexpr int kCount = 40, kSize = 1200;
  std::vector<std::uint8_t> burst(kCount * kSize);
  for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7 >> 2);
  int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = inet_addr("10.78.0.2");
  int segment = kSize;
  ::setsockopt(sock, IPPROTO_UDP, UDP_SEGMENT, &segment, sizeof segment);
  if (::sendto(sock, burst.data(), burst.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(burst.size())) {
    return 14;
  }
  PacketBuffers buffers(LinuxTun::kBatch, 16 + 2048);
  std::vector<std::size_t> sizes(LinuxTun::kBatch);
  std::vector<std::uint8_t> joined;
  while (joined.size() < burst.size()) {
    auto n = (*tun)->Read(buffers.spans(), sizes, 16);
    if (!n) return 15;
    for (std::size_t i = 0; i < *n; ++i) {
      auto packet = buffers[i].subspan(16, sizes[i]);
      if (packet[0] >> 4 != 4 || packet[9] != 17) continue;  // not ours
      if (packet.size() != 28 + kSize || !testing::ChecksumsHold(packet)) return 16;
      joined.insert(joined.end(), packet.begin() + 28, packet.end());
    }
  }
  return joined == burst ? 0 : 17;
}

void runInChild(int (*body)(LinuxTun::Offloads), LinuxTun::Offloads offloads) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(body(offloads));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LinuxTun, AnOffloadedUdpBurstComesOutAsIntactDatagrams) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  for (auto offloads : {LinuxTun::Offloads::kOn, LinuxTun::Offloads::kOff}) {
    runInChild(readSegmentedBurst, offloads);
  }
}

}  // namespace
}  // namespace orvane::wireguard
