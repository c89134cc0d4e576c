#include "hub/resolve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/run.h"
#include "hub/dial.h"

namespace orvane::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = base::Context::Clock;

std::string addressOf(const addrinfo* ai) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw =
      ai->ai_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
          : &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
  ::inet_ntop(ai->ai_family, raw, text, sizeof text);
  return text;
}

// Binds a socket of `type` to 127.0.0.1:`port` (0: any); its port, or -1.
int bindLoopback(base::Fd& fd, int type, int port) {
  fd.reset(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), len) != 0) return -1;
  if (type == SOCK_STREAM && ::listen(fd.get(), 8) != 0) return -1;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &len);
  return ntohs(at.sin_port);
}

// Makes this (single-threaded, forked) process a network of its own whose
// resolver is 127.0.0.1, where a socket takes every query and answers none.
std::string enterBlackHole(const fs::path& dir, base::Fd& swallower) {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return "unshare failed";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount failed";
  for (const char* name : {"resolv.conf", "hosts"}) {
    auto from = dir / name;
    auto onto = fs::path("/etc") / name;
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("bind ") + name + " failed";
    }
  }
  if (!base::Run("ip", {"link", "set", "lo", "up"})) return "lo not up";
  if (bindLoopback(swallower, SOCK_DGRAM, 53) != 53) return "port 53 taken";
  return "";
}

// Each case runs in a child in its own mount and network namespace; what
// went wrong comes back through a pipe, empty when nothing did.
void inBlackHole(const std::function<std::string()>& body) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  char pattern[] = "/tmp/orvane-resolve-XXXXXX";
  fs::path dir = ::mkdtemp(pattern);
  // Queries time out only after a minute: longer than any try below.
  ASSERT_TRUE(base::WriteFileAtomic(dir / "resolv.conf",
                                    "nameserver 127.0.0.1\noptions timeout:60 attempts:1\n", 0644));
  ASSERT_TRUE(base::WriteFileAtomic(dir / "hosts",
                                    "127.0.0.1 localhost\n127.0.0.5 api.files.test\n", 0644));
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    base::Fd swallower;
    auto failure = enterBlackHole(dir, swallower);
    if (failure.empty()) failure = body();
    (void)!::write(out[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string failure;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) failure.append(chunk, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::remove_all(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(failure, "");
}

TEST(Resolve, LiteralsAndNamesFromTheHostsFile) {
  inBlackHole([]() -> std::string {
    auto deadline = SteadyClock::now() + 10s;
    auto ctx = base::Context::background();
    auto literal = Resolve(ctx, "127.0.0.9", "443", deadline);
    if (!literal || addressOf(literal->get()) != "127.0.0.9") return "literal not read";
    auto v6 = Resolve(ctx, "::1", "443", deadline);
    if (!v6 || addressOf(v6->get()) != "::1") return "v6 literal not read";
    auto named = Resolve(ctx, "api.files.test", "443", deadline);
    if (!named) return "hosts file: " + named.error().text();
    if (addressOf(named->get()) != "127.0.0.5") return "hosts file: " + addressOf(named->get());
    return "";
  });
}

// The name's lookup is cut at the two seconds it gets when fallback
// addresses are at hand, so the catalog address connects within the try.
TEST(Resolve, ABlackHoledResolverLeavesTimeForTheFallback) {
  inBlackHole([]() -> std::string {
    base::Fd fallback;
    int port = bindLoopback(fallback, SOCK_STREAM, 0);
    std::vector<std::string> lines;
    logx::Logger log([&](logx::Level, std::string_view line) { lines.emplace_back(line); });
    auto ctx = base::Context::background().withTimeout(8s);
    auto conn = DialWithFallback(ctx, PlainDialer(10s), "api.blackhole.test:443",
                                 {"127.0.0.1:" + std::to_string(port)}, log);
    if (!conn) return "no connection: " + conn.error().text();
    for (const auto& line : lines) {
      if (line.starts_with("W2V-174: API by name failed (dial: lookup api.blackhole.test: i/o "
                           "timeout) → connected by catalog address 127.0.0.1:")) {
        return "";
      }
    }
    return "no fallback line";
  });
}

// A stop cancels a lookup that has no deadline of its own; the lookups left
// waiting on the resolver are few, and then a name fails at once.
TEST(Resolve, CancellationEndsTheWaitAndWaitingLookupsAreBounded) {
  inBlackHole([]() -> std::string {
    auto ctx = base::Context::background().withCancel();
    std::jthread stopper([ctx] {
      std::this_thread::sleep_for(200ms);
      ctx.cancel();
    });
    auto cancelled = Resolve(ctx, "api.blackhole.test", "443", SteadyClock::time_point::max());
    if (cancelled) return "resolved in a black hole";
    if (cancelled.error().text() != "context canceled") return cancelled.error().text();

    auto background = base::Context::background();
    for (int i = 0; i < 20; ++i) {
      auto r = Resolve(background, "api.blackhole.test", "443", SteadyClock::now() + 20ms);
      if (r) return "resolved in a black hole";
      auto text = r.error().text();
      if (text ==
          "dial: lookup api.blackhole.test: the resolver has not answered earlier lookups") {
        if (i < 4) return "refused after only " + std::to_string(i) + " lookups";
        // Literals need no resolver and still work.
        if (!Resolve(background, "127.0.0.1", "443", SteadyClock::now() + 20ms)) {
          return "literal refused";
        }
        return "";
      }
      if (text != "dial: lookup api.blackhole.test: i/o timeout") return text;
    }
    return "never refused";
  });
}

}  // namespace
}  // namespace orvane::hub
