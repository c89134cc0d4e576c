/*
 * Checks the dialers against real loopback listeners. PlainDialer must run the socket control on
 * every socket and report control refusals and malformed addresses. DialWithFallback must try
 * catalog addresses in order after the named one fails, without dialing it again. URLHostPort must
 * turn URLs into the host:port form that is dialed.
 */
#include "hub/dial.h"
#include "hub/transport.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace orvane::hub {
namespace {

// A listening socket on loopback; its port.
struct Listener {
  Listener() {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd.get(), 8);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    // Binding with port 0 lets the kernel choose a free port; getsockname reads the chosen one
    // back.
    port = ntohs(addr.sin_port);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  base::Fd fd;
  int port = 0;
};

TEST(PlainDialer, MarksEverySocketBeforeItConnects) {
  Listener listener;
  std::vector<std::string> controlled;
  unsigned mark = 0;
  // The control sets a mark and reads it back, showing it ran on the socket the dialer then
  // connects.
  auto dial = PlainDialer(std::chrono::seconds(10),
                          [&](const std::string& network, const std::string& address, int fd) {
                            controlled.push_back(network + " " + address);
                            const int value = 28530;
                            if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &value, sizeof value) != 0) {
                              // The system can refuse SO_MARK; the dial then fails and the assert
                              // below shows this message.
                              return base::Status(base::fail("no SO_MARK here"));
                            }
                            socklen_t len = sizeof mark;
                            ::getsockopt(fd, SOL_SOCKET, SO_MARK, &mark, &len);
                            return base::Status();
                          });
  auto conn = dial(base::Context::background(), "tcp", listener.address());
  ASSERT_TRUE(conn) << conn.error().text();
  // One dial makes one socket, and the control saw the network and the address as given.
  EXPECT_EQ(controlled, std::vector<std::string>{"tcp " + listener.address()});
  EXPECT_EQ(mark, 28530u);
}

TEST(PlainDialer, RefusalsAndBadAddresses) {
  auto refuse =
      PlainDialer(std::chrono::seconds(10), [](const std::string&, const std::string&, int) {
        return base::Status(base::fail("control refused"));
      });
  Listener listener;
  auto refused = refuse(base::Context::background(), "tcp", listener.address());
  ASSERT_FALSE(refused);
  // The control's error text is kept inside the dial error.
  EXPECT_NE(refused.error().text().find("control refused"), std::string::npos);

  auto plain = PlainDialer(std::chrono::seconds(10));
  // A missing colon, an empty port, an empty host and a non-numeric port are each refused before
  // any lookup.
  for (std::string bad : {"127.0.0.1", "127.0.0.1:", ":443", "127.0.0.1:http"}) {
    auto r = plain(base::Context::background(), "tcp", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "dial: bad address " + bad);
  }
}

TEST(DialWithFallback, TriesCatalogAddressesInOrderSkippingTheNamedOne) {
  Listener good;
  std::string closed;
  {
    Listener gone;
    closed = gone.address();
  }
  std::vector<std::string> tried;
  auto plain = PlainDialer(std::chrono::seconds(10));
  Dialer dial = [&](const base::Context& ctx, const std::string& network,
                    const std::string& address) {
    tried.push_back(address);
    return plain(ctx, network, address);
  };
  std::vector<std::string> lines;
  logx::Logger log([&](logx::Level, std::string_view line) { lines.emplace_back(line); });

  // closed is both the named host and the first catalog entry; the fallback loop skips that entry,
  // so it is dialed only once.
  auto conn = DialWithFallback(base::Context::background(), dial, closed,
                               {closed, "127.0.0.1:1", good.address()}, log);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(tried, (std::vector<std::string>{closed, "127.0.0.1:1", good.address()}));
  // There are two warnings, in order: first the failed fallback, then the success by catalog
  // address.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("API fallback address 127.0.0.1:1 failed too: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("W2V-174: API by name failed (")) << lines[1];

  // Without catalog addresses the first error is the answer.
  tried.clear();
  // With no fallback list the named host gets no two-second limit, and its own error is the
  // result.
  auto alone = DialWithFallback(base::Context::background(), dial, closed, {}, log);
  ASSERT_FALSE(alone);
  EXPECT_EQ(tried, std::vector<std::string>{closed});
}

TEST(URLHostPort, Forms) {
  struct Case {
    std::string url, hostPort, host;
    bool ok;
  };
  // https defaults to port 443; brackets stay in the host:port form but not in the bare host;
  // other schemes, user info and an empty host are refused.
  const Case cases[] = {
      {"https://api.orvane.test/v1/access", "api.orvane.test:443", "api.orvane.test", true},
      {"https://api.orvane.test:8443", "api.orvane.test:8443", "api.orvane.test", true},
      {"http://[::1]:8080/x", "[::1]:8080", "::1", true},
      {"https://[::1]/x", "[::1]:443", "::1", true},
      {"ftp://api.orvane.test/", "", "", false},
      {"https://user@evil/", "", "", false},
      {"https:///v1", "", "", false},
  };
  for (const auto& c : cases) {
    std::string hostPort, host;
    EXPECT_EQ(URLHostPort(c.url, hostPort, host), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(hostPort, c.hostPort) << c.url;
      EXPECT_EQ(host, c.host) << c.url;
    }
  }
}

}  // namespace
}  // namespace orvane::hub
