/*
 * Brings up or joins a network lab run by the labctl script, reads its description from lab.json
 * under /run/orvane-lab/<name>, and hands tests typed hosts, nodes and pairs plus commands run
 * inside the lab's network namespaces. Up starts a lab owned by this process and marks it for
 * Down; Attach only reads one, so its Down leaves the lab running. Each lab action, from blocking
 * a port to an admin call, is one labctl run through env with the lab's name and build directory.
 * LabEnvironment keeps one lab per process and exports its name, so processes started from this
 * one with ORVANE_TEST_LAB set attach rather than start their own.
 */
#include "lab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/fd.h"
#include "base/file.h"
#include "base/run.h"

namespace orvane::lab {

namespace {

// The name falls back to "id", then to empty; a missing netns or address key throws, which read
// turns into a failure.
Host hostFrom(const base::Json& j) {
  return Host{j.value("name", j.value("id", "")), j.at("netns").get<std::string>(),
              j.at("ipv4").get<std::string>(), j.at("ipv6").get<std::string>()};
}

// A port of zero or below adds no port argument: ("udp", "de-fra-1", 0) gives {"udp", "de-fra-1"},
// while port 443 adds "443".
std::vector<std::string> portArgs(const std::string& proto, const std::string& target, int port) {
  std::vector<std::string> args = {proto, target};
  if (port > 0) args.push_back(std::to_string(port));
  return args;
}

// Keeps only whether the labctl run failed; its output is dropped.
base::Status done(const base::Result<std::string>& out) {
  if (!out) return base::fail(out.error());
  return {};
}

}  // namespace

// Sets LAB_NAME and LAB_BUILD through env, followed by the labctl path, so every caller's
// arguments reach labctl in that order.
base::Result<std::string> Lab::Labctl(const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(),
              {"LAB_NAME=" + name, std::string("LAB_BUILD=") + LAB_BUILD_DIR, LABCTL_PATH});
  return base::Run("env", args);
}

base::Result<std::unique_ptr<Lab>> Lab::Up(const std::string& name) {
  std::unique_ptr<Lab> lab(new Lab(name));
  // The lab belongs to this process, so a later run's reap clears it only
  // once this process is gone.
  auto up = base::Run("env", {"LAB_OWNER=" + std::to_string(::getpid()), "LAB_NAME=" + name,
                              std::string("LAB_BUILD=") + LAB_BUILD_DIR, LABCTL_PATH, "up"});
  if (!up) return base::fail(up.error());
  // Set before read so that if read fails, the discarded Lab's destructor still calls Down and
  // takes the new lab down.
  lab->up_ = true;
  if (auto read = lab->read(); !read) return base::fail(read.error());
  return lab;
}

base::Result<std::unique_ptr<Lab>> Lab::Attach(const std::string& name) {
  std::unique_ptr<Lab> lab(new Lab(name));
  // up_ stays false here, so Down and the destructor leave an attached lab alone.
  if (auto read = lab->read(); !read) return base::fail(read.error());
  return lab;
}

base::Status Lab::read() {
  runDir_ = "/run/orvane-lab/" + name_;
  auto text = base::ReadFile(runDir_ + "/lab.json");
  if (!text) return base::fail(text.error());
  auto json = base::parseJson(*text);
  if (!json) return base::fail(json.error());
  json_ = std::move(*json);
  // Any missing key or wrong type throws a Json exception, returned as a failure that names
  // lab.json.
  try {
    client_ = hostFrom(json_.at("client"));
    routerNetns_ = json_.at("router").at("netns").get<std::string>();
    for (const auto& h : json_.at("hosts")) {
      if (h.at("name") == "api") api_ = hostFrom(h);
      if (h.at("name") == "web") web_ = hostFrom(h);
    }
    for (const auto& n : json_.at("nodes")) {
      Node node;
      // Fills only the Host part of the node; the node-specific fields follow.
      static_cast<Host&>(node) = hostFrom(n);
      node.country = n.at("country").get<std::string>();
      node.city = n.at("city").get<std::string>();
      node.udpPorts = n.at("udp_ports").get<std::vector<int>>();
      node.tlsPort = n.at("tls_port").get<int>();
      node.publicKey = n.at("public_key").get<std::string>();
      node.tlsPin = n.at("tls_pin").get<std::string>();
      node.wgDir = n.at("wg_dir").get<std::string>();
      nodes_.push_back(std::move(node));
    }
    for (const auto& p : json_.at("pairs")) {
      pairs_.push_back(Pair{p.at("entry").get<std::string>(), p.at("exit").get<std::string>(),
                            p.at("entry_port").get<int>()});
    }
  } catch (const base::Json::exception& e) {
    return base::fail(std::string("lab.json: ") + e.what());
  }
  return {};
}

base::Status Lab::Down() {
  if (!up_) return {};
  // Cleared before labctl runs, so a failed down is not tried again by the destructor.
  up_ = false;
  return done(Labctl(name_, {"down"}));
}

Lab::~Lab() { (void)Down(); }

// Linear search by name; an unknown id throws out_of_range rather than returning a default.
const Node& Lab::node(const std::string& id) const {
  for (const auto& n : nodes_) {
    if (n.name == id) return n;
  }
  throw std::out_of_range("no lab node " + id);
}

// Read from the stored JSON on each call; a missing settings key throws.
int Lab::apiPort() const { return json_.at("settings").at("api_port").get<int>(); }
int Lab::apiAdminPort() const { return json_.at("settings").at("api_admin_port").get<int>(); }
std::string Lab::tunnelAddress() const {
  return json_.at("settings").at("tunnel_address").get<std::string>();
}

base::Result<std::string> Lab::Exec(const std::string& netns, const std::string& program,
                                    std::vector<std::string> args) const {
  // Runs as "ip netns exec <netns> <program> args...".
  args.insert(args.begin(), {"netns", "exec", netns, program});
  return base::Run("ip", args);
}

void Lab::InNamespace(const std::string& netns, const std::function<void()>& fn) {
  // setns moves only the calling thread, so a separate thread enters the namespace and the
  // caller's thread stays where it was; the join makes fn run to completion before return and
  // keeps the captured references valid.
  std::thread worker([&] {
    base::Fd fd(::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC));
    // If the namespace cannot be entered, fn is not run and the test records a failure.
    if (!fd || ::setns(fd.get(), CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "cannot enter namespace " << netns << ": " << std::strerror(errno);
      return;
    }
    fn();
  });
  worker.join();
}

base::Result<std::string> Lab::NodeWg(const std::string& id, std::vector<std::string> args) const {
  const Node& n = node(id);
  // node-exec receives the node's wg directory, then "wg", then the caller's arguments, inside the
  // node's namespace.
  args.insert(args.begin(), {n.wgDir, "wg"});
  return Exec(n.netns, std::string(LAB_DIR) + "/bin/node-exec", std::move(args));
}

base::Status Lab::Block(const std::string& proto, const std::string& target, int port) const {
  auto args = portArgs(proto, target, port);
  args.insert(args.begin(), "block");
  return done(Labctl(name_, args));
}

base::Status Lab::Unblock(const std::string& proto, const std::string& target, int port) const {
  auto args = portArgs(proto, target, port);
  args.insert(args.begin(), "unblock");
  return done(Labctl(name_, args));
}

base::Status Lab::KillNode(const std::string& id) const {
  return done(Labctl(name_, {"kill-node", id}));
}
base::Status Lab::ReviveNode(const std::string& id) const {
  return done(Labctl(name_, {"revive-node", id}));
}
base::Status Lab::ResetNetwork() const { return done(Labctl(name_, {"reset-net"})); }

base::Status Lab::FragmentBridge(const std::string& id, bool on) const {
  return done(Labctl(name_, {"bridge-fault", id, on ? "fragment" : "none"}));
}

base::Result<base::Json> Lab::Admin(const std::string& method, const std::string& path,
                                    const std::string& body) const {
  auto out = Labctl(name_, {"admin", method, path, body});
  if (!out) return base::fail(out.error());
  // Output that is not JSON comes back as the parse error.
  return base::parseJson(*out);
}

namespace {
std::unique_ptr<Lab> theLab;
constexpr const char* kLabVariable = "ORVANE_TEST_LAB";

// Takes down the labs of this prefix whose test process is gone: a run that
// was killed (a ctest timeout, a signal) cannot take its own lab down.
// labctl decides under its lock, so a lab that another run is still
// bringing up is never mistaken for an abandoned one.
void sweepAbandoned(const std::string& prefix) {
  std::error_code ec;
  // With an error code, a missing run directory yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/run/orvane-lab", ec)) {
    auto name = entry.path().filename().string();
    // Only the prefix followed by digits alone matches: with prefix "nw", "nw1234" is reaped while
    // "nw" and "nwx1" are skipped.
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
      continue;
    }
    (void)Lab::Labctl(name, {"reap"});
  }
}

}  // namespace

void LabEnvironment::SetUp() {
  if (const char* name = std::getenv(kLabVariable)) {
    auto lab = Lab::Attach(name);
    ASSERT_TRUE(lab) << lab.error().text();
    theLab = std::move(*lab);
    return;
  }
  sweepAbandoned(prefix_);
  // The pid modulo 100000 keeps the suffix to five digits: pid 1234567 gives "nw34567".
  auto lab = Lab::Up(prefix_ + std::to_string(::getpid() % 100000));
  ASSERT_TRUE(lab) << lab.error().text();
  theLab = std::move(*lab);
  ::setenv(kLabVariable, theLab->name().c_str(), 1);
}

void LabEnvironment::TearDown() {
  // Unset before Down, so nothing started from here during the teardown attaches to a lab that is
  // going away.
  if (!theLab) return;
  ::unsetenv(kLabVariable);
  auto down = theLab->Down();
  EXPECT_TRUE(down) << (down ? "" : down.error().text());
  theLab.reset();
}

Lab& LabEnvironment::Get() {
  if (!theLab) throw std::logic_error("the lab is not up (LabEnvironment not added, or up failed)");
  return *theLab;
}

}  // namespace orvane::lab
