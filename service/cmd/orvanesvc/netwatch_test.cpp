#include "cmd/orvanesvc/netwatch.h"

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "cmd/orvanesvc/net_test_fixture.h"

namespace orvane::svc::testing {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A stand-in for /sys/class/net in which the named devices are wireless.
class FakeSysClassNet {
 public:
  explicit FakeSysClassNet(const std::vector<std::string>& wireless) {
    for (const auto& dev : wireless) {
      fs::create_directories(root_ / dev);
      std::ofstream(root_ / dev / "phy80211") << "";
    }
  }
  ~FakeSysClassNet() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_ = fs::temp_directory_path() / ("netwatch-sys-" + std::to_string(::getpid()));
};

TEST(InterfaceName, OnlyWhatTheKernelCouldHaveNamedReachesSysClassNet) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"eth0", true},
      {"wlp3s0", true},
      {"a", true},
      {std::string(15, 'x'), true},
      {std::string(16, 'x'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../../etc", false},
      {"a/b", false},
      {"eth 0", false},
      {std::string("et\x01h"), false},
      {"..x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(validInterfaceName(c.name), c.valid) << c.name;
}

// The first line counts; "dev" and "via" may stand anywhere, later ones win.
TEST(DefaultRoute, TheUplinkAndItsKindFromTheRouteText) {
  FakeSysClassNet sys({"wlan0", "eth9"});
  struct Case {
    const char* route;
    physical want;
  };
  const Case cases[] = {
      {"default via 192.168.1.1 dev wlan0 proto dhcp metric 600\n",
       {"wlan0", "192.168.1.1", "wifi", true}},
      {"default via 10.0.0.1 dev eth0\ndefault via 10.0.0.2 dev wlan0\n",
       {"eth0", "10.0.0.1", "wired", true}},
      {"default via 10.0.0.1 dev enp3s0", {"enp3s0", "10.0.0.1", "wired", true}},
      {"default via 10.0.0.1 dev eth9", {"eth9", "10.0.0.1", "wifi", true}},
      {"default dev wwan0 proto static", {"wwan0", "", "cellular", true}},
      {"default dev tun5 scope link", {"tun5", "", "other", true}},
      {"default via fe80::1 dev eth0 proto ra metric 1024 pref medium",
       {"eth0", "fe80::1", "wired", true}},
      {"default via 10.0.0.1 dev eth0 via 10.0.0.9 dev eth1", {"eth1", "10.0.0.9", "wired", true}},
      {"default dev orvane0 scope link", {}},
      {"default via 10.0.0.1", {}},
      {"default via 10.0.0.1 dev", {}},
      {"", {}},
      {"default via 10.0.0.1 dev ../../../tmp/x", {}},
      {"default via 10.0.0.1 dev ..", {}},
      {"default via 10.0.0.1 dev averyveryverylongname0", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(physicalOf(parseDefaultRoute(c.route), sys.root()), c.want) << c.route;
  }
}

TEST(Debouncer, ABurstOfPokesFiresOnceTheDelayAfterTheLast) {
  std::mutex mu;
  std::vector<Steady::time_point> fired;
  debouncer settle(200ms, [&] {
    std::lock_guard lock(mu);
    fired.push_back(Steady::now());
  });
  Steady::time_point last;
  for (int i = 0; i < 10; ++i) {
    last = Steady::now();
    settle.poke();
    std::this_thread::sleep_for(15ms);
  }
  std::this_thread::sleep_for(600ms);
  std::lock_guard lock(mu);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GE(fired.front() - last, 200ms);
}

// This network namespace's own sysfs on /sys, with one device's entry
// replaced by a stand-in that carries the wireless marker, as the service
// would see a wireless card: the mounts live in the fixture's private mount
// namespace and go with this object.
class WirelessStandIn {
 public:
  explicit WirelessStandIn(const std::string& dev) : marked_({dev}) {
    mountedSys_ = ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
    EXPECT_TRUE(mountedSys_) << "mount sysfs: " << std::strerror(errno);
    // /sys/class/net/<dev> is a link; the stand-in covers the device's
    // directory it leads to.
    auto entry = fs::path("/sys/class/net") / dev;
    bound_ = fs::canonical(entry);
    boundOk_ =
        ::mount((marked_.root() / dev).c_str(), bound_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    EXPECT_TRUE(boundOk_) << "bind " << bound_ << ": " << std::strerror(errno);
  }
  ~WirelessStandIn() {
    if (boundOk_) ::umount2(bound_.c_str(), MNT_DETACH);
    if (mountedSys_) ::umount2("/sys", MNT_DETACH);
  }

 private:
  FakeSysClassNet marked_;
  fs::path bound_;
  bool mountedSys_ = false;
  bool boundOk_ = false;
};

// The watch in a network namespace of its own (the fixture's), reading the
// real `ip` output and the kernel's real events.
class NetworkWatch : public NetworkControl {
 protected:
  struct report {
    std::string key, type;
    bool online;
    Steady::time_point at;
  };

  std::unique_ptr<netwatch> makeWatch(const fs::path& sysClassNet = "/sys/class/net") {
    return std::make_unique<netwatch>(
        logx::Logger([this](logx::Level level, std::string_view line) {
          std::lock_guard lock(logMu);
          logged.push_back(std::to_string(level) + " " + std::string(line));
        }),
        [this](const std::string& key, const std::string& type, bool online) {
          std::lock_guard lock(logMu);
          reports.push_back({key, type, online, Steady::now()});
        },
        netwatch::Options{.sysClassNet = sysClassNet, .settle = 700ms});
  }

  std::vector<report> reportsSoFar() {
    std::lock_guard lock(logMu);
    return reports;
  }

  static void run(const std::vector<std::string>& args) {
    ASSERT_TRUE(base::Run("ip", args)) << ::testing::PrintToString(args);
  }

  std::vector<report> reports;  // guarded by logMu
};

// One table over the real routes of a namespace: each case sets its routes
// up, and the reading must say what they mean.
TEST_F(NetworkWatch, ReadsTheUplinkFromTheRealDefaultRoute) {
  for (const auto& dev : {"eth0", "wwan0", "wlx0"}) {
    run({"link", "add", dev, "type", "veth", "peer", "name", std::string(dev) + "p"});
    run({"link", "set", std::string(dev) + "p", "up"});
    run({"link", "set", dev, "up"});
  }
  run({"addr", "add", "198.51.100.1/24", "dev", "eth0"});
  run({"addr", "add", "203.0.113.1/24", "dev", "wwan0"});
  run({"addr", "add", "192.0.2.129/25", "dev", "wlx0"});
  run({"tuntap", "add", "orvane0", "mode", "tun"});
  run({"addr", "add", "10.77.0.2/32", "dev", "orvane0"});
  run({"link", "set", "orvane0", "up"});
  WirelessStandIn wireless("wlx0");
  auto watch = makeWatch();

  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> routes;
    physical want;
  };
  const std::vector<std::string> noV4 = {"-4", "route", "flush", "default"};
  const std::vector<std::string> noV6 = {"-6", "route", "flush", "default"};
  const Case cases[] = {
      {"the fixture's uplink", {}, {"uplink0", "192.0.2.254", "other", true}},
      {"wired",
       {{"route", "replace", "default", "via", "198.51.100.254", "dev", "eth0"}},
       {"eth0", "198.51.100.254", "wired", true}},
      {"cellular",
       {{"route", "replace", "default", "via", "203.0.113.254", "dev", "wwan0"}},
       {"wwan0", "203.0.113.254", "cellular", true}},
      {"wireless (its /sys/class/net entry a stand-in)",
       {{"route", "replace", "default", "via", "192.0.2.254", "dev", "wlx0"}},
       {"wlx0", "192.0.2.254", "wifi", true}},
      {"IPv6 only", {noV4}, {"uplink0", "2001:db8::fe", "other", true}},
      {"through the tunnel's interface",
       {noV6, {"route", "replace", "default", "dev", "orvane0"}},
       {}},
      {"no default route at all", {noV4, noV6}, {}},
  };
  for (const auto& c : cases) {
    for (const auto& args : c.routes) run(args);
    EXPECT_EQ(watch->readPhysical(), c.want) << c.name;
  }
}

// Ten route changes within half a second settle into one reading about
// 700 ms after the last; a reading that changed nothing says nothing.
TEST_F(NetworkWatch, ABurstOfChangesGivesOneReadingAfterItSettles) {
  auto watch = makeWatch();
  watch->watch();
  auto first = reportsSoFar();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].key, "uplink0/192.0.2.254");
  EXPECT_TRUE(first[0].online);

  Steady::time_point last;
  for (int i = 1; i <= 10; ++i) {
    last = Steady::now();
    run({"route", "replace", "default", "via", i % 2 ? "192.0.2.253" : "192.0.2.254"});
    std::this_thread::sleep_for(40ms);
  }
  // The burst ends on .254, where it started: an unchanged uplink.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(reportsSoFar().size(), 1u) << "an unchanged uplink was reported";

  for (int i = 1; i <= 10; ++i) {
    last = Steady::now();
    run({"route", "replace", "default", "via", i % 2 ? "192.0.2.254" : "192.0.2.253"});
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(1500ms);
  auto all = reportsSoFar();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].key, "uplink0/192.0.2.253");
  EXPECT_GE(all[1].at - last, 650ms) << "the reading did not wait for the burst to settle";
  {
    std::lock_guard lock(logMu);
    EXPECT_EQ(std::ranges::count_if(
                  logged, [](const auto& l) { return l.find("network (") != std::string::npos; }),
              2);
  }

  // Asked again with nothing changed: no line, no report.
  watch->refresh("connect");
  EXPECT_EQ(reportsSoFar().size(), 2u);
}

}  // namespace
}  // namespace orvane::svc::testing
