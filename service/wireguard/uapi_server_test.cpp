/*
 * Tests AnswerUapi directly, then runs a real server on a socket in a temporary directory: its
 * mode is 0600, pipelined operations come back in order, a second Listen on the live path is
 * refused, and the file is gone once the server is destroyed.
 */
#include "wireguard/uapi_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include "wireguard/memory_tun.h"
#include "wireguard/udp_bind.h"

namespace orvane::wireguard {
namespace {

// A private key value in a form that set=1 accepts with errno=0.
const std::string kKey = std::string(64, 'a');

class Uapi : public ::testing::Test {
 protected:
  Uapi() : device_(std::make_shared<MemoryTun>(), std::make_shared<UdpBind>(), {}) {}
  Device device_;
};

TEST_F(Uapi, AnswersGetAndSetWithErrno) {
  EXPECT_EQ(AnswerUapi(device_, "set=1\nprivate_key=" + kKey + "\n"), "errno=0\n\n");
  auto got = AnswerUapi(device_, "get=1\n");
  EXPECT_EQ(got, "private_key=" + kKey + "\nerrno=0\n\n");
  // Both an unparseable value and an unknown operation give 22, which is EINVAL on Linux.
  EXPECT_EQ(AnswerUapi(device_, "set=1\nlisten_port=x\n"), "errno=22\n\n");
  EXPECT_EQ(AnswerUapi(device_, "delete=1\n"), "errno=22\n\n");
}

TEST_F(Uapi, ServesAPrivateSocketAndRemovesItWhenDone) {
  auto dir = std::filesystem::temp_directory_path() / ("orvane-uapi-" + std::to_string(getpid()));
  auto path = (dir / "wgtest.sock").string();
  {
    auto server = UapiServer::Listen(path, device_, {});
    ASSERT_TRUE(server) << server.error().text();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Two operations go in one write, to check that serve answers each in turn.
    std::string request = "set=1\nprivate_key=" + kKey + "\n\nget=1\n\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, n);
    ::close(fd);
    EXPECT_EQ(reply, "errno=0\n\nprivate_key=" + kKey + "\nerrno=0\n\n");

    // The server above still answers, so the probe connects and Listen fails.
    EXPECT_FALSE(UapiServer::Listen(path, device_, {}));  // in use
  }
  // The server left scope above, and its destructor unlinked the file.
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::wireguard
