// The resolver mechanisms against the real programs: openresolv's resolvconf
// and systemd-resolved with its resolvectl, on a D-Bus system bus of the
// test's own. Neither is installed on this machine (installing them would
// take over its resolver); scripts/fetch-test-programs unpacks them into
// ORVANE_TEST_DEBS and each test lays one of them over /usr and /etc inside a
// private mount namespace.
#include "cmd/orvanesvc/dns_config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "base/fd.h"
#include "base/file.h"
#include "base/run.h"

#ifndef ORVANE_TEST_DEBS
#error "ORVANE_TEST_DEBS names the folder scripts/fetch-test-programs fills"
#endif

namespace orvane::svc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBus = "unix:path=/run/dbus/system_bus_socket";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A daemon the test starts inside its namespaces and ends by its pid, also
// when the test fails.
class Daemon {
 public:
  // Starts argv with standard output and error appended to `log`; a
  // `readyFd` becomes the daemon's descriptor 3.
  Daemon(std::vector<std::string> argv, const fs::path& log, int readyFd = -1) : log_(log) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    base::Fd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    base::Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::dup2(null.get(), 0);
    ::dup2(out.get(), 1);
    ::dup2(out.get(), 2);
    if (readyFd == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else if (readyFd >= 0) {
      ::dup2(readyFd, 3);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(50ms);
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  std::string log() const { return base::ReadFile(log_).value_or(""); }

 private:
  pid_t pid_ = -1;
  fs::path log_;
};

// A file's bytes and modification time, to tell whether anyone wrote it.
struct FileSnapshot {
  std::string bytes;
  long long mtimeNs = 0;
  bool operator==(const FileSnapshot&) const = default;
};
FileSnapshot snapshot(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {"<missing>", 0};
  return {base::ReadFile(path).value_or("<unreadable>"),
          st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// Each test runs in a mount and a network namespace of its own, which this
// process enters and leaves again at the end. There /run is an empty tmpfs,
// the package's files lie over /usr and /etc, whatever the programs write
// under /etc lands in a scratch folder, and the network starts with lo
// alone. The host's resolver file, /etc and /run stay as they were; the
// teardown checks the resolver file.
//
// The daemons drop their privileges, which clears a parent-death signal, so
// they run in a PID namespace whose first process keeps one: should this
// process die, that one dies with it and the kernel ends the rest.
class ResolverHost : public testing::Test {
 protected:
  explicit ResolverHost(const std::string& package)
      : package_(fs::path(ORVANE_TEST_DEBS) / package) {}

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for namespaces and mounts";
    ASSERT_TRUE(fs::exists(package_ / ".version"))
        << package_ << " is missing: run scripts/fetch-test-programs";
    hostResolver_ = snapshot("/etc/resolv.conf");
    homeMounts_ = base::Fd(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    homeNet_ = base::Fd(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    homePids_ = base::Fd(::open("/proc/self/ns/pid_for_children", O_RDONLY | O_CLOEXEC));
    homeDir_ = base::Fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(homeMounts_ && homeNet_ && homePids_ && homeDir_);
    ASSERT_EQ(::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID), 0);
    entered_ = true;
    // The first child is the PID namespace's first process.
    reaper_ = ::fork();
    if (reaper_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) ::pause();
    }
    ASSERT_GT(reaper_, 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);

    char dir[] = "/tmp/orvane-dn-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    scratch_ = dir;
    fs::create_directories(scratch_ / "etc");
    fs::create_directories(scratch_ / "etc-work");
    mountOrFail("tmpfs", "/run", "tmpfs", "mode=0755");
    mountOrFail("overlay", "/etc", "overlay",
                "lowerdir=" + (package_ / "etc").string() + ":/etc,upperdir=" +
                    (scratch_ / "etc").string() + ",workdir=" + (scratch_ / "etc-work").string());
    mountOrFail("overlay", "/usr", "overlay", "lowerdir=" + (package_ / "usr").string() + ":/usr");
    if (HasFatalFailure()) return;
    runOrFail("ip", {"link", "set", "lo", "up"});
  }

  void TearDown() override {
    daemons_.clear();  // the last started ends first
    if (reaper_ > 0) {
      ::kill(reaper_, SIGKILL);
      ::waitpid(reaper_, nullptr, 0);
    }
    if (entered_) {
      EXPECT_EQ(::setns(homeMounts_.get(), CLONE_NEWNS), 0);
      EXPECT_EQ(::setns(homeNet_.get(), CLONE_NEWNET), 0);
      EXPECT_EQ(::setns(homePids_.get(), CLONE_NEWPID), 0);
      EXPECT_EQ(::fchdir(homeDir_.get()), 0);
      EXPECT_TRUE(snapshot("/etc/resolv.conf") == hostResolver_)
          << "the host's /etc/resolv.conf changed";
    }
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }

  static void mountOrFail(const std::string& source, const std::string& target,
                          const std::string& type, const std::string& options) {
    ASSERT_EQ(::mount(source.c_str(), target.c_str(), type.c_str(), 0, options.c_str()), 0)
        << target << ": " << std::strerror(errno);
  }

  static void runOrFail(const std::string& program, const std::vector<std::string>& args) {
    auto done = base::Run(program, args);
    ASSERT_TRUE(done) << done.error().text();
  }

  Daemon& start(std::vector<std::string> argv, const std::string& name, int readyFd = -1) {
    daemons_.insert(daemons_.begin(),
                    std::make_unique<Daemon>(std::move(argv), scratch_ / name, readyFd));
    return *daemons_.front();
  }

  // Whether the resolver file inside the namespace was ever written there.
  bool resolverFileWritten() const { return fs::exists(scratch_ / "etc" / "resolv.conf"); }
  fs::path backupFile() const { return scratch_ / "state" / "resolv.conf.backup"; }

  static std::string resolver() {
    return base::ReadFile("/etc/resolv.conf").value_or("<unreadable>");
  }

  // The nameserver lines of the resolver file, in order.
  static std::vector<std::string> nameservers() {
    std::vector<std::string> found;
    std::istringstream lines(resolver());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("nameserver ")) found.push_back(line.substr(11));
    }
    return found;
  }

  std::vector<std::string> logged_;
  const logx::Logger log_{[this](logx::Level level, std::string_view line) {
    logged_.push_back(std::to_string(level) + " " + std::string(line));
  }};
  const hostPrograms programs_{log_};
  fs::path scratch_;

 private:
  fs::path package_;
  FileSnapshot hostResolver_;
  base::Fd homeMounts_, homeNet_, homePids_, homeDir_;
  bool entered_ = false;
  pid_t reaper_ = -1;                             // the PID namespace's first process
  std::vector<std::unique_ptr<Daemon>> daemons_;  // the newest first
};

// openresolv as Debian ships it, with its own /etc/resolvconf.conf.
class Openresolv : public ResolverHost {
 protected:
  Openresolv() : ResolverHost("openresolv") {}

  void SetUp() override {
    ResolverHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(hostPrograms::onSearchPath("resolvconf"));
    ASSERT_FALSE(hostPrograms::onSearchPath("resolvectl"));
    std::ofstream("/etc/resolv.conf", std::ios::trunc) << kHandWritten;
  }

  // What openresolv holds for each interface (its exit status says little).
  static std::string entries() {
    auto listed = base::Run("resolvconf", {"-l"});
    if (listed) return trimmed(*listed);
    const auto* exit = listed.error().as<base::ExitFailure>();
    return exit ? trimmed(exit->output) : listed.error().text();
  }

  static constexpr const char* kHandWritten =
      "# the host's own\nnameserver 192.0.2.53\noptions edns0 trust-ad\n";
};

TEST_F(Openresolv, AHandWrittenResolverFileIsReplacedAndComesBackByteForByte) {
  dnsConfig dns(programs_, log_, backupFile());
  ASSERT_TRUE(dns.set({"10.64.0.53", "fd00::53"}));
  EXPECT_EQ(dns.via(), "resolvconf");
  EXPECT_EQ(nameservers(), (std::vector<std::string>{"10.64.0.53", "fd00::53"})) << resolver();
  EXPECT_FALSE(fs::exists(backupFile())) << "openresolv keeps its own backup";

  dns.restore();
  EXPECT_EQ(dns.via(), "none");
  EXPECT_EQ(resolver(), kHandWritten);
  EXPECT_EQ(entries(), "");
}

// The usual openresolv host: the uplink's DHCP client feeds it too. While
// the tunnel is up its servers are the only ones (the entry is exclusive);
// afterwards the uplink's are back.
TEST_F(Openresolv, OnlyTheTunnelsServersWhileUpAndTheUplinksAfterwards) {
  ASSERT_TRUE(base::Run("resolvconf", {"-a", "uplink0.dhcp"},
                        "nameserver 192.0.2.53\nsearch example.net\n"));
  const auto before = resolver();
  ASSERT_EQ(nameservers(), std::vector<std::string>{"192.0.2.53"}) << before;

  dnsConfig dns(programs_, log_, backupFile());
  ASSERT_TRUE(dns.set({"10.64.0.53"}));
  EXPECT_EQ(dns.via(), "resolvconf");
  EXPECT_EQ(nameservers(), std::vector<std::string>{"10.64.0.53"}) << resolver();

  dns.restore();
  EXPECT_EQ(resolver(), before);
}

// openresolv reads its entries line by line: a grant entry with a line break
// must neither add a server there nor forge a line of the service log.
TEST_F(Openresolv, EntriesThatAreNotAddressesReachNeitherTheResolverNorTheLogAsLines) {
  dnsConfig dns(programs_, log_, backupFile());
  ASSERT_TRUE(dns.set({"10.64.0.53\nnameserver 203.0.113.66", "1\nW2V-188: forged", "10.64.0.54"}));
  EXPECT_EQ(dns.via(), "resolvconf");
  EXPECT_EQ(nameservers(), std::vector<std::string>{"10.64.0.54"}) << resolver();
  EXPECT_EQ(dns.servers(), std::vector<std::string>{"10.64.0.54"});
  ASSERT_EQ(logged_.size(), 2u);
  for (const auto& line : logged_) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find("dropped: not an IP address"), std::string::npos) << line;
  }
  EXPECT_EQ(logged_[1], "2 W2V-188: DNS server \"1\\nW2V-188: forged\" dropped: not an IP address");
  dns.restore();
  EXPECT_EQ(resolver(), kHandWritten);
}

TEST_F(Openresolv, TheNextStartRemovesTheEntryACrashedRunLeft) {
  {
    dnsConfig crashed(programs_, log_, backupFile());
    ASSERT_TRUE(crashed.set({"10.64.0.53"}));
    ASSERT_EQ(crashed.via(), "resolvconf");
  }  // gone without its restore
  ASSERT_EQ(nameservers(), std::vector<std::string>{"10.64.0.53"});

  dnsConfig::recover(programs_, log_, backupFile());
  EXPECT_EQ(resolver(), kHandWritten);
  EXPECT_EQ(entries(), "");
}

// systemd-resolved without systemd: a dbus-daemon with the system bus's own
// configuration on /run/dbus of the namespace, and the resolver daemon under
// the user the package's sysusers entry makes (in the scratch /etc).
class SystemdResolved : public ResolverHost {
 protected:
  SystemdResolved() : ResolverHost("systemd-resolved") {}

  void SetUp() override {
    ResolverHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(hostPrograms::onSearchPath("resolvectl"));
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) savedBus_ = bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kBus, 1);
    runOrFail("systemd-sysusers", {"/usr/lib/sysusers.d/systemd-resolve.conf"});
    runOrFail("mkdir", {"-p", "/run/dbus", "/run/systemd/resolve"});
    runOrFail("chown", {"systemd-resolve:systemd-resolve", "/run/systemd/resolve"});
    if (HasFatalFailure()) return;
    startTunnelResolver();
    if (HasFatalFailure()) return;
    startBus();
  }

  void TearDown() override {
    ResolverHost::TearDown();
    if (savedBus_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedBus_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

  // The bus prints its address once it listens.
  void startBus() {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    base::Fd readEnd(ends[0]), writeEnd(ends[1]);
    auto& bus =
        start({"dbus-daemon", "--config-file=/usr/share/dbus-1/system.conf",
               std::string("--address=") + kBus, "--nofork", "--nopidfile", "--print-address=3"},
              "dbus.log", writeEnd.get());
    writeEnd.reset();
    char c = 0;
    while (::read(readEnd.get(), &c, 1) == 1 && c != '\n') {
    }
    ASSERT_EQ(c, '\n') << "dbus-daemon did not start: " << bus.log();
  }

  // The link "orvane0" stands for the tunnel: a veth whose far end, in a
  // namespace of its own, holds the tunnel's resolver at 10.64.0.53, which
  // knows one name.
  void startTunnelResolver() {
    runOrFail("ip", {"netns", "add", kPeer});
    runOrFail("ip",
              {"link", "add", "orvane0", "type", "veth", "peer", "name", "peer0", "netns", kPeer});
    runOrFail("ip", {"addr", "add", "10.64.0.2/24", "dev", "orvane0"});
    runOrFail("ip", {"link", "set", "orvane0", "up"});
    runOrFail("ip", {"-n", kPeer, "addr", "add", "10.64.0.53/24", "dev", "peer0"});
    runOrFail("ip", {"-n", kPeer, "link", "set", "peer0", "up"});
    if (HasFatalFailure()) return;
    const auto pidFile = scratch_ / "dnsmasq.pid";
    auto& dnsmasq = start({"ip", "netns", "exec", kPeer, "dnsmasq", "--keep-in-foreground",
                           "--no-resolv", "--no-hosts", "--bind-interfaces",
                           "--listen-address=10.64.0.53", "--address=/probe.orvane.test/192.0.2.77",
                           "--pid-file=" + pidFile.string(), "--user=root"},
                          "dnsmasq.log");
    // It writes its pid file once it listens.
    waitUntil(dnsmasq, [&] { return fs::exists(pidFile); });
  }

  // The daemon is ready once it owns its name on the bus.
  void startResolved() {
    ::setenv("SYSTEMD_LOG_TARGET", "console", 1);
    auto& resolved = start({"/usr/lib/systemd/systemd-resolved"}, "resolved.log");
    ::unsetenv("SYSTEMD_LOG_TARGET");
    waitUntil(resolved, [] {
      auto owned = base::Run(
          "busctl", {"call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus", "NameHasOwner", "s", "org.freedesktop.resolve1"});
      return owned && trimmed(*owned) == "b true";
    });
  }

  static void waitUntil(Daemon& daemon, const std::function<bool()>& ready) {
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
      ASSERT_TRUE(daemon.running()) << "ended: " << daemon.log();
      if (ready()) return;
    }
    FAIL() << "never ready: " << daemon.log();
  }

  // How resolved answers for a name: "<name>: <address> -- link: <link>", or
  // why it could not.
  static std::string query(const std::string& name) {
    auto answer = base::Run("resolvectl", {"query", "--legend=no", name});
    if (answer) return trimmed(*answer);
    const auto* exit = answer.error().as<base::ExitFailure>();
    return exit ? trimmed(exit->output) : answer.error().text();
  }

  // The servers, domains and default-route setting of orvane0 as resolvectl
  // shows them ("Link 2 (orvane0): …"), one line each.
  static std::string linkSettings() {
    std::string settings;
    for (const std::string verb : {"dns", "domain", "default-route"}) {
      auto shown = base::Run("resolvectl", {verb, "orvane0"});
      if (!shown) return "<" + shown.error().text() + ">";
      auto text = trimmed(*shown);
      auto colon = text.find("):");
      settings += verb + ":" + (colon == std::string::npos ? text : text.substr(colon + 2)) + "\n";
    }
    return settings;
  }

 private:
  static constexpr const char* kPeer = "orvane-dn-peer";  // in the namespace's own /run/netns
  std::optional<std::string> savedBus_;
};

TEST_F(SystemdResolved, TheTunnelBecomesTheResolverForEveryNameUntilTheRevert) {
  startResolved();
  if (HasFatalFailure()) return;

  const auto before = linkSettings();
  ASSERT_EQ(before.find("10.64.0.53"), std::string::npos) << before;

  dnsConfig dns(programs_, log_, backupFile());
  ASSERT_TRUE(dns.set({"10.64.0.53", "fd00::53"}));
  EXPECT_EQ(dns.via(), "resolved");
  EXPECT_EQ(linkSettings(), "dns: 10.64.0.53 fd00::53\ndomain: ~.\ndefault-route: yes\n");
  // Any name now goes to the tunnel's resolver, through the tunnel's link.
  const auto answer = query("probe.orvane.test");
  EXPECT_NE(answer.find("192.0.2.77"), std::string::npos) << answer;
  EXPECT_NE(answer.find("link: orvane0"), std::string::npos) << answer;

  dns.restore();
  EXPECT_EQ(dns.via(), "none");
  EXPECT_EQ(linkSettings(), before);
  EXPECT_EQ(query("probe.orvane.test").find("192.0.2.77"), std::string::npos);
  EXPECT_FALSE(resolverFileWritten());
  EXPECT_FALSE(fs::exists(backupFile()));
}

// Installed but not running: resolvectl, and the resolvconf that the package
// links to it, refuse, and the resolver file takes the change.
TEST_F(SystemdResolved, AStoppedResolverIsPassedOverForTheResolverFile) {
  ASSERT_TRUE(hostPrograms::onSearchPath("resolvconf"));
  const auto before = resolver();

  dnsConfig dns(programs_, log_, backupFile());
  ASSERT_TRUE(dns.set({"10.64.0.53"}));
  EXPECT_EQ(dns.via(), "file");
  EXPECT_EQ(resolver(), std::string(kResolverMarker) + "nameserver 10.64.0.53\n");

  dns.restore();
  EXPECT_EQ(resolver(), before);
}

}  // namespace
}  // namespace orvane::svc
