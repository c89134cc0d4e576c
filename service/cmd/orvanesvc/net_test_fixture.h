#pragma once

// The fixture of network control's tests: a network namespace of its own per
// test, with an uplink, and a private mount namespace for the process.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/run.h"
#include "cmd/orvanesvc/net_linux.h"
#include "cmd/orvanesvc/wishes.h"

namespace orvane::svc {
inline void PrintTo(const killSwitchStatus& s, std::ostream* os) {
  *os << "{blocking " << s.blocking << ", holding " << s.holding << ", tunnel " << s.tunnel << "}";
}
}  // namespace orvane::svc

namespace orvane::svc::testing {

namespace fs = std::filesystem;

// The output of an ip command inside the test's namespace ("" on failure).
inline std::string ip(const std::vector<std::string>& args) {
  auto out = base::Run("ip", args);
  return out ? *out : std::string();
}

inline bool exists(const std::string& link) {
  return base::Run("ip", {"link", "show", "dev", link}).has_value();
}

// The priority of the first rule whose text contains `what`, or -1.
inline int rulePriority(const std::string& family, const std::string& what) {
  std::istringstream lines(ip({family, "rule", "show"}));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(what) != std::string::npos) return std::stoi(line.substr(0, line.find(':')));
  }
  return -1;
}

inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline constexpr const char* kFwmarkRule = "not from all fwmark 0x6f72 lookup 30471";
inline constexpr const char* kSuppressRule = "lookup main suppress_prefixlength 0";

// Every test runs in a network namespace of its own, created anew for it and
// gone with it (the namespace has no name, so nothing is left behind even
// when the test dies), with an uplink that holds the main table's default
// routes. The process also has a private mount namespace, so the resolver
// file a test sees is a file of its own.
class NetworkControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    for (auto args : std::vector<std::vector<std::string>>{
             {"link", "add", "uplink0", "type", "veth", "peer", "name", "uplink1"},
             {"link", "set", "uplink1", "up"},
             {"addr", "add", "192.0.2.1/24", "dev", "uplink0"},
             {"-6", "addr", "add", "2001:db8::1/64", "dev", "uplink0", "nodad"},
             {"link", "set", "uplink0", "up"},
             {"route", "add", "default", "via", "192.0.2.254"},
             {"-6", "route", "add", "default", "via", "2001:db8::fe"}}) {
      ASSERT_TRUE(base::Run("ip", args)) << args[0] << " " << args[1];
    }
    net = makeNetwork();
  }

  // A network control whose log and lost tunnels the test reads.
  std::unique_ptr<network> makeNetwork(const fs::path& stateDir = {}) {
    auto made = std::make_unique<network>(
        wishes, logx::Logger([this](logx::Level level, std::string_view line) {
          std::lock_guard lock(logMu);
          logged.push_back(std::to_string(level) + " " + std::string(line));
        }),
        stateDir);
    made->onTunnelLost([this](const std::string& reason) {
      std::lock_guard lock(logMu);
      lost.push_back(reason);
    });
    return made;
  }

  void TearDown() override {
    if (net) net->teardown();
  }

  bool loggedLine(const std::string& part) {
    std::lock_guard lock(logMu);
    for (const auto& line : logged) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The rules and table routes of a tunnel are all gone.
  void expectNothingInstalled() {
    for (const std::string family : {"-4", "-6"}) {
      auto rules = ip({family, "rule", "show"});
      EXPECT_EQ(rules.find("30471"), std::string::npos) << rules;
      EXPECT_EQ(rules.find("suppress_prefixlength"), std::string::npos) << rules;
      EXPECT_EQ(ip({family, "route", "show", "table", "30471"}), "");
    }
    EXPECT_FALSE(exists("orvane0"));
  }

  // What callers asked: the kill switch, and whether the last stop was theirs.
  callerWishes wishes;
  std::unique_ptr<network> net;
  std::mutex logMu;  // guards logged and lost
  std::vector<std::string> logged;
  std::vector<std::string> lost;
};

}  // namespace orvane::svc::testing
