#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json.h"

// The lab's network (lab/labctl) for system tests: brought up once per test
// program by LabEnvironment, under a lab name of the program's own so that
// suites run side by side. Names and addresses come from the lab's lab.json,
// which labctl writes from lab/topology.conf.
//
//   // once, at namespace scope in one file of the test program:
//   ::testing::Environment* const labEnvironment =
//       ::testing::AddGlobalTestEnvironment(new orvane::lab::LabEnvironment("mysuite"));
//   // in a test:
//   orvane::lab::Lab& lab = orvane::lab::LabEnvironment::Get();
//
// Link the target orvane_lab_fixture; it needs the lab_seal tool of the same
// build (a dependency of the target) and root. labctl's settings in the
// environment pass through: LAB_WG=orvane-wg runs our WireGuard on the nodes.
namespace orvane::lab {

struct Host {
  std::string name;
  std::string netns;
  std::string ipv4;
  std::string ipv6;
};

struct Node : Host {
  std::string country;
  std::string city;
  std::vector<int> udpPorts;  // the first is WireGuard's own
  int tlsPort = 0;
  std::string publicKey;  // WireGuard, base64
  std::string tlsPin;     // SHA-256 of the bridge's certificate, lower-case hex
  std::string wgDir;      // the node's /var/run/wireguard
};

struct Pair {
  std::string entry;
  std::string exit;
  int entryPort = 0;
};

class Lab {
 public:
  // Runs `labctl up` for the lab `name` (see labctl for the rule on names)
  // and reads what it built.
  static base::Result<std::unique_ptr<Lab>> Up(const std::string& name);
  // A lab another process brought up and will take down: only read.
  static base::Result<std::unique_ptr<Lab>> Attach(const std::string& name);
  // `labctl down`; the destructor does it too.
  base::Status Down();
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  const std::string& name() const { return name_; }
  const std::string& runDir() const { return runDir_; }  // /run/orvane-lab/<name>
  const Host& client() const { return client_; }
  const std::string& routerNetns() const { return routerNetns_; }
  const Host& api() const { return api_; }
  const Host& web() const { return web_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  const Node& node(const std::string& id) const;
  const std::vector<Pair>& pairs() const { return pairs_; }
  const base::Json& json() const { return json_; }
  int apiPort() const;
  int apiAdminPort() const;  // plain HTTP on 127.0.0.1 inside the API namespace
  std::string catalogPath() const { return runDir_ + "/catalog.json"; }
  // The address the node's tunnel side has, which is also its resolver.
  std::string tunnelAddress() const;

  // Runs a program inside a namespace of the lab; its combined output.
  base::Result<std::string> Exec(const std::string& netns, const std::string& program,
                                 std::vector<std::string> args) const;
  // Runs `fn` on a thread that has entered the network namespace.
  static void InNamespace(const std::string& netns, const std::function<void()>& fn);
  // `wg` on a node's WireGuard, e.g. {"set", "wg0", "peer", KEY, "remove"}.
  base::Result<std::string> NodeWg(const std::string& node, std::vector<std::string> args) const;

  // Router switches: what the client sends over UDP or TCP ("udp"/"tcp") to
  // a host or node ("all": every node), on one port or (0) every port, is
  // dropped; a killed node neither sends nor receives.
  base::Status Block(const std::string& proto, const std::string& target, int port = 0) const;
  base::Status Unblock(const std::string& proto, const std::string& target, int port = 0) const;
  base::Status KillNode(const std::string& node) const;
  base::Status ReviveNode(const std::string& node) const;
  base::Status ResetNetwork() const;
  // The node's TLS bridge sends every message in two fragments while on.
  base::Status FragmentBridge(const std::string& node, bool on) const;
  // The lab API's switch port: GET /state, POST /faults {...}, POST /reset-faults.
  base::Result<base::Json> Admin(const std::string& method, const std::string& path,
                                 const std::string& body = "") const;

  // `labctl ARGS...` for this lab; its combined output.
  static base::Result<std::string> Labctl(const std::string& name, std::vector<std::string> args);

 private:
  explicit Lab(std::string name) : name_(std::move(name)) {}
  base::Status read();

  std::string name_;
  std::string runDir_;
  base::Json json_;
  Host client_, api_, web_;
  std::string routerNetns_;
  std::vector<Node> nodes_;
  std::vector<Pair> pairs_;
  bool up_ = false;
};

// Brings the lab up before the first test of the program and down after
// the last. The lab's name is `prefix` and this process's id. A process the
// program starts again from its own binary (a threadsafe death test's
// child) joins that lab instead: the name travels in ORVANE_TEST_LAB.
class LabEnvironment : public ::testing::Environment {
 public:
  explicit LabEnvironment(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override;
  void TearDown() override;
  static Lab& Get();

 private:
  std::string prefix_;
};

}  // namespace orvane::lab
