#include "cmd/orvanesvc/net_test_fixture.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/file.h"
#include "base/run.h"

namespace orvane::svc::testing {
namespace {

TEST_F(NetworkControl, OpenTunConfiguresTheInterfaceAndSendsAllButMarkedTrafficIntoIt) {
  // The settings are address, DNS servers and MTU; no servers means the log reports dns_via=none.
  auto dev = net->openTUN({"10.64.0.2", {}, 1380});
  ASSERT_TRUE(dev) << dev.error().text();
  EXPECT_EQ((*dev)->Name(), "orvane0");
  EXPECT_TRUE(net->status().tunnel);

  auto addr = ip({"-o", "addr", "show", "dev", "orvane0"});
  EXPECT_NE(addr.find("inet 10.64.0.2/32"), std::string::npos) << addr;
  auto link = ip({"-o", "link", "show", "dev", "orvane0"});
  EXPECT_NE(link.find("mtu 1380"), std::string::npos) << link;
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  EXPECT_EQ(base::ReadFile("/proc/sys/net/ipv4/conf/all/src_valid_mark").value_or(""), "1\n");

  for (const std::string family : {"-4", "-6"}) {
    SCOPED_TRACE(family);
    EXPECT_NE(ip({family, "route", "show", "table", "30471"}).find("default dev orvane0"),
              std::string::npos);
    int fwmark = rulePriority(family, kFwmarkRule);
    int suppress = rulePriority(family, kSuppressRule);
    ASSERT_GE(fwmark, 0) << ip({family, "rule", "show"});
    ASSERT_GE(suppress, 0) << ip({family, "rule", "show"});
    // The suppress rule is added second but gets the lower priority number, because the kernel
    // places unprioritised rules first. A lower number is consulted first, so the main table
    // answers for anything more specific than a default route.
    EXPECT_LT(suppress, fwmark) << "the main table must be asked first for specific routes";
  }

  // The kernel's own routing decisions: the world goes into the tunnel, the
  // service's marked sockets and the local network keep the uplink.
  struct Case {
    std::vector<std::string> query;
    std::string dev;
  };
  for (const auto& c : std::vector<Case>{
           {{"-4", "route", "get", "198.51.100.7"}, "dev orvane0"},
           {{"-4", "route", "get", "198.51.100.7", "mark", "28530"}, "dev uplink0"},
           {{"-4", "route", "get", "192.0.2.9"}, "dev uplink0"},
           {{"-6", "route", "get", "2001:db8:ff::7"}, "dev orvane0"},
           {{"-6", "route", "get", "2001:db8:ff::7", "mark", "28530"}, "dev uplink0"},
           {{"-6", "route", "get", "2001:db8::9"}, "dev uplink0"},
       }) {
    auto route = ip(c.query);
    // The address and the query length tell the marked case (6 words) from the unmarked one (4).
    EXPECT_NE(route.find(c.dev), std::string::npos)
        << c.query[3] << " " << c.query.size() << ": " << route;
  }
  EXPECT_TRUE(
      loggedLine("W2V-188: interface ready address=10.64.0.2 dns=[] mtu=1380 kill_switch=false "
                 "dns_via=none"));
}

TEST_F(NetworkControl, ClosingTheDeviceUndoesEverythingOnceHoweverOftenItIsClosed) {
  auto dev = net->openTUN({"10.64.0.2", {}, 1420});
  ASSERT_TRUE(dev) << dev.error().text();
  EXPECT_TRUE((*dev)->Close());
  // The second Close must not run teardown or the lost callback again; `lost` holds exactly one
  // reason.
  EXPECT_TRUE((*dev)->Close());
  EXPECT_EQ(lost, std::vector<std::string>{"the interface closed"});
  EXPECT_FALSE(net->status().tunnel);
  expectNothingInstalled();

  // Nothing left to undo: a second teardown changes nothing and tells nobody.
  net->teardown();
  // teardown called directly never invokes the lost callback, so the count stays at the one from
  // Close.
  EXPECT_EQ(lost.size(), 1u);
  expectNothingInstalled();
}

TEST_F(NetworkControl, LeftoversOfACrashedRunAreClearedBeforeTheNextTunnel) {
  // Crash leftovers: a tun device named like the tunnel, two copies of each rule per family, and
  // an unreachable default in table 30471.
  ASSERT_TRUE(base::Run("ip", {"tuntap", "add", "dev", "orvane0", "mode", "tun"}));
  for (const std::string family : {"-4", "-6"}) {
    for (int copy = 0; copy < 2; ++copy) {
      ASSERT_TRUE(
          base::Run("ip", {family, "rule", "add", "not", "fwmark", "28530", "table", "30471"}));
      ASSERT_TRUE(
          base::Run("ip", {family, "rule", "add", "table", "main", "suppress_prefixlength", "0"}));
    }
    ASSERT_TRUE(
        base::Run("ip", {family, "route", "add", "unreachable", "default", "table", "30471"}));
  }

  // dropRules deletes each rule until `ip` fails, up to its copy limit, then flushes the table;
  // the device is not its business.
  net->dropRules();
  for (const std::string family : {"-4", "-6"}) {
    EXPECT_EQ(ip({family, "rule", "show"}).find("30471"), std::string::npos);
    EXPECT_EQ(ip({family, "rule", "show"}).find("suppress_prefixlength"), std::string::npos);
    EXPECT_EQ(ip({family, "route", "show", "table", "30471"}), "");
  }
  // A single stray rule left for openTUN: it drops rules itself before adding, so exactly one copy
  // of each must remain.
  ASSERT_TRUE(base::Run("ip", {"-4", "rule", "add", "not", "fwmark", "28530", "table", "30471"}));

  // openTUN deletes the leftover orvane0 link before creating its own, or creation would clash
  // with it.
  auto dev = net->openTUN({"10.64.0.2", {}, 1420});
  ASSERT_TRUE(dev) << dev.error().text();
  for (const std::string family : {"-4", "-6"}) {
    auto rules = ip({family, "rule", "show"});
    EXPECT_EQ(countOf(rules, kFwmarkRule), 1) << rules;
    EXPECT_EQ(countOf(rules, kSuppressRule), 1) << rules;
  }
  (void)(*dev)->Close();
  expectNothingInstalled();
}

TEST_F(NetworkControl, SettingsFromOutsideAreCheckedBeforeAnythingChanges) {
  struct Case {
    std::string address;
    int mtu;
  };
  // An empty string, a prefix, extra `ip` words, an option-like string, an out-of-range octet and
  // a hostname all fail address parsing. MTU 0 is below 68 and 70000 is above 65535. Both checks
  // run before the kill-switch lock or any program.
  for (const auto& c : std::vector<Case>{{"", 1420},
                                         {"10.64.0.2/8", 1420},
                                         {"10.64.0.2 dev uplink0", 1420},
                                         {"-a", 1420},
                                         {"10.64.0.256", 1420},
                                         {"orvane.example", 1420},
                                         {"10.64.0.2", 0},
                                         {"10.64.0.2", 70000}}) {
    auto dev = net->openTUN({c.address, {}, c.mtu});
    EXPECT_FALSE(dev) << c.address << " " << c.mtu;
  }
  EXPECT_EQ(net->openTUN({"10.64.0.2/8", {}, 1420}).error().text(),
            "tunnel address \"10.64.0.2/8\": not an IP address");
  // fmt's debug format quotes the address and escapes the newline, so the message itself stays on
  // one line.
  EXPECT_EQ(net->openTUN({"10.0.0.1\nnameserver", {}, 1420}).error().text(),
            "tunnel address \"10.0.0.1\\nnameserver\": not an IP address");
  expectNothingInstalled();
  EXPECT_TRUE(lost.empty());
}

TEST_F(NetworkControl, WithoutIPv6TheTunnelCarriesIPv4AndSaysSo) {
  // With IPv6 disabled, addRoutes("-6") fails; openTUN only warns and keeps the IPv4 tunnel.
  for (auto key : {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"}) {
    ASSERT_TRUE(base::Run("sysctl", {"-q", "-w", key}));
  }
  auto dev = net->openTUN({"10.64.0.2", {}, 1420});
  ASSERT_TRUE(dev) << dev.error().text();
  EXPECT_NE(ip({"-4", "route", "get", "198.51.100.7"}).find("dev orvane0"), std::string::npos);
  EXPECT_TRUE(loggedLine("W2V-188: no IPv6 routes into the tunnel: "));
  (void)(*dev)->Close();
  expectNothingInstalled();
}

// The resolver file mechanism, on a host without resolvectl and resolvconf:
// the search path holds only ip and sysctl, and the resolver file is a
// private copy bind-mounted over /etc/resolv.conf in this process's own
// mount namespace.
class ResolverFile : public NetworkControl {
 protected:
  void SetUp() override {
    NetworkControl::SetUp();
    // A skipped or failed base SetUp leaves nothing to build on, and PATH must not be changed
    // then.
    if (IsSkipped() || HasFatalFailure()) return;
    dir = fs::temp_directory_path() / ("orvane-net-test-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    for (auto program : {"ip", "sysctl"}) {
      auto found = base::Run("sh", {"-c", std::string("command -v ") + program});
      ASSERT_TRUE(found);
      // `command -v` prints the path with a trailing newline, which is cut off here.
      auto path = found->substr(0, found->find('\n'));
      fs::create_symlink(path, dir / "bin" / program);
    }
    savedPath = std::getenv("PATH");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    std::ofstream(dir / "resolv.conf", std::ios::binary) << kOriginal;
    // The bind mount lands in the private mount namespace made in SetUpTestSuite, so the host's
    // resolver file is never touched.
    ASSERT_EQ(::mount((dir / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr),
              0);
    mounted = true;
    // Replaces the fixture's network with one that has a state directory, so a resolver backup is
    // written to disk.
    net = makeNetwork(dir / "state");
  }

  fs::path backupFile() const { return dir / "state" / "resolv.conf.backup"; }

  void TearDown() override {
    // The base TearDown restores DNS through net->teardown; it must run before the unmount so the
    // restore reaches the mounted file.
    NetworkControl::TearDown();
    if (mounted) ::umount("/etc/resolv.conf");
    if (!savedPath.empty()) ::setenv("PATH", savedPath.c_str(), 1);
    if (!dir.empty()) fs::remove_all(dir);
  }

  static std::string resolver() {
    return base::ReadFile("/etc/resolv.conf").value_or("<unreadable>");
  }

  // No final newline, a comment and an option: restored byte for byte.
  static constexpr const char* kOriginal =
      "# the host's own\nnameserver 192.0.2.53\noptions edns0 trust-ad";

  fs::path dir;
  std::string savedPath;
  bool mounted = false;
};

TEST_F(ResolverFile, PointsAtTheTunnelAndComesBackByteForByte) {
  auto dev = net->openTUN({"10.64.0.2", {"10.64.0.53", "fd00::53"}, 1420});
  ASSERT_TRUE(dev) << dev.error().text();
  EXPECT_EQ(resolver(),
            "# Orvane VPN: restored when the tunnel goes down\nnameserver 10.64.0.53\nnameserver "
            "fd00::53\n");
  EXPECT_TRUE(loggedLine("dns_via=file"));
  EXPECT_EQ(base::ReadFile(backupFile()).value_or(""), kOriginal);
  // The backup keeps the original bytes and is readable and writable by its owner only.
  EXPECT_EQ(fs::status(backupFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  (void)(*dev)->Close();
  EXPECT_EQ(resolver(), kOriginal);
  EXPECT_FALSE(fs::exists(backupFile()));
}

TEST_F(ResolverFile, TheNextRunPutsBackWhatACrashedOneLeft) {
  auto dev = net->openTUN({"10.64.0.2", {"10.64.0.53"}, 1420});
  ASSERT_TRUE(dev) << dev.error().text();
  // The process dies: the interface goes with its file descriptor, but the
  // rules and the resolver file stay as they were.
  dev->reset();
  // A fresh network over the same state directory acts as the next run; clearLeftovers restores
  // the resolver from the backup.
  auto next = makeNetwork(dir / "state");
  next->clearLeftovers();
  EXPECT_EQ(resolver(), kOriginal);
  EXPECT_FALSE(fs::exists(backupFile()));
  expectNothingInstalled();
}

TEST_F(ResolverFile, ABackupIsNotPutOverAFileSomeoneElseWroteSince) {
  fs::create_directories(dir / "state");
  // The backup does not match the current resolver file; clearLeftovers must discard it rather
  // than write it back.
  std::ofstream(backupFile()) << "nameserver 192.0.2.99\n";
  makeNetwork(dir / "state")->clearLeftovers();
  EXPECT_EQ(resolver(), kOriginal);
  EXPECT_FALSE(fs::exists(backupFile()));
}

TEST_F(ResolverFile, EntriesThatAreNotAddressesNeverReachTheFile) {
  auto dev =
      net->openTUN({"10.64.0.2", {"10.64.0.53\nnameserver 203.0.113.66", "10.64.0.54"}, 1420});
  ASSERT_TRUE(dev) << dev.error().text();
  EXPECT_EQ(resolver(),
            "# Orvane VPN: restored when the tunnel goes down\nnameserver 10.64.0.54\n");
  EXPECT_TRUE(loggedLine("dropped: not an IP address"));
  EXPECT_TRUE(loggedLine("dns=[10.64.0.54] mtu=1420 kill_switch=false dns_via=file"));
  (void)(*dev)->Close();
  EXPECT_EQ(resolver(), kOriginal);

  // Nothing usable left: the tunnel fails at "dns", everything it did is
  // undone without telling the engine, and the file is untouched.
  auto none = net->openTUN({"10.64.0.2", {"resolver.example", ""}, 1420});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text().rfind("dns: ", 0), 0u) << none.error().text();
  EXPECT_EQ(resolver(), kOriginal);
  EXPECT_TRUE(loggedLine("W2V-188: interface setup failed at dns: "));
  EXPECT_EQ(lost.size(), 1u);
  expectNothingInstalled();
}

TEST_F(ResolverFile, AGrantWithoutServersLeavesTheResolverAlone) {
  auto dev = net->openTUN({"10.64.0.2", {}, 1420});
  ASSERT_TRUE(dev) << dev.error().text();
  EXPECT_EQ(resolver(), kOriginal);
  EXPECT_TRUE(loggedLine("dns_via=none"));
  (void)(*dev)->Close();
  EXPECT_EQ(resolver(), kOriginal);
}

// resolvectl and resolvconf are not on this machine: stand-ins on the search
// path record each call (and what resolvconf reads) and accept or refuse it.
TEST_F(ResolverFile, EachMechanismIsTriedInTurnAndUndoneByTheOneThatTookTheChange) {
  auto standIn = [&](const std::string& program, int exitCode) {
    auto path = dir / "bin" / program;
    std::ofstream(path) << "#!/bin/sh\necho \"" << program << " $*\" >> "
                        << (dir / "calls").string()
                        << "\n[ \"$1\" = -a ] && while IFS= read -r l; do echo \"$l\"; done >> "
                        << (dir / "calls").string() << "\nexit " << exitCode << "\n";
    fs::permissions(path, fs::perms::owner_all);
  };
  // Reads the calls and deletes the file, so setting up and restoring are checked apart.
  auto calls = [&] {
    auto text = base::ReadFile(dir / "calls").value_or("");
    fs::remove(dir / "calls");
    return text;
  };
  struct Case {
    int resolvectl;
    int resolvconf;
    std::string via;
    std::string set;
    std::string restore;
  };
  const std::string askResolved = "resolvectl dns orvane0 10.64.0.53 fd00::53\n";
  const std::string askResolvconf =
      "resolvconf -a orvane0 -m 0 -x\nnameserver 10.64.0.53\nnameserver fd00::53\n";
  // resolvectl accepted: four calls, undone by revert. Refused: resolvconf is tried and undone
  // with -d. Both refused: the file is written and no program is called on restore.
  for (const auto& c : std::vector<Case>{
           {0, 0, "resolved",
            askResolved + "resolvectl domain orvane0 ~.\nresolvectl default-route orvane0 true\n"
                          "resolvectl flush-caches\n",
            "resolvectl revert orvane0\n"},
           {1, 0, "resolvconf", askResolved + askResolvconf, "resolvconf -d orvane0\n"},
           {1, 1, "file", askResolved + askResolvconf, ""},
       }) {
    SCOPED_TRACE(c.via);
    standIn("resolvectl", c.resolvectl);
    standIn("resolvconf", c.resolvconf);
    auto dev = net->openTUN({"10.64.0.2", {"10.64.0.53", "fd00::53"}, 1420});
    ASSERT_TRUE(dev) << dev.error().text();
    EXPECT_TRUE(loggedLine("dns_via=" + c.via));
    EXPECT_EQ(calls(), c.set);
    // Only the file mechanism changes resolv.conf itself.
    EXPECT_EQ(resolver() != kOriginal, c.via == "file");
    (void)(*dev)->Close();
    EXPECT_EQ(calls(), c.restore);
    EXPECT_EQ(resolver(), kOriginal);
  }
}

}  // namespace
}  // namespace orvane::svc::testing
