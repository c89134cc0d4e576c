#include "wireguard/linux_tun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/run.h"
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

}  // namespace
}  // namespace orvane::wireguard
