// Rounds in the lab's network: a node with several ports, and the same node
// with UDP dropped at the router, after a grant from the lab API has put
// this device's key on the nodes and its token on the bridges.

#include <filesystem>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "lab.h"
#include "ladder/ladder.h"

namespace orvane::ladder {
namespace {

::testing::Environment* const labEnvironment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("ladder"));

// The lab that the global environment sets up, shared by every test here.
lab::Lab& theLab() { return lab::LabEnvironment::Get(); }

// Copies the decoded bytes into the front of a Key; the decode is assumed to succeed.
Key keyOf(const std::string& base64) {
  auto bytes = *base::Base64Decode(base64);
  Key key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

class LadderLab : public ::testing::Test {
 protected:
  // Each test gets a directory for this process, a fresh key and an "access" grant whose TLS token
  // the bridge needs, with ladder memory kept in a file under that directory.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("orvane-ladderlab-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    key_ = wireguard::GeneratePrivateKey();
    auto access = device("access");
    ASSERT_TRUE(access) << access.error().text();
    token_ = (*access)["tls"]["token"].get<std::string>();
    memory_ = std::make_shared<Memory>(dir_ / "ladder-memory.json");
  }
  // Undoes any router blocks and releases the key before the directory goes; their results are
  // ignored.
  void TearDown() override {
    (void)theLab().ResetNetwork();
    (void)device("release");
    std::filesystem::remove_all(dir_);
  }

  // Runs the lab's device helper in the client namespace with the API address, a state path and
  // the public key, and parses its output as JSON.
  base::Result<base::Json> device(const std::string& operation) {
    auto out = theLab().Exec(
        theLab().client().netns, "/usr/bin/python3",
        {std::string(LAB_DIR) + "/api/lab_device.py", "--api",
         "https://" + theLab().api().ipv4 + ":" + std::to_string(theLab().apiPort()), "--state",
         (dir_ / "device").string(), operation, base::Base64Encode(wireguard::PublicKeyOf(key_))});
    if (!out) return base::fail(out.error());
    return base::parseJson(*out);
  }

  // A round on `node` as the engine would build it, run in the client's namespace.
  Outcome round(const lab::Node& node) {
    Round r;
    r.Node.ID = node.name;
    // Each UDP port becomes a rung with an empty path, which Run treats as UDP.
    for (int port : node.udpPorts) r.Node.EntryPoints.push_back({node.ipv4, port, "", "udp"});
    r.Node.TLS = catalog::TLSEntry{node.ipv4, node.tlsPort, node.tlsPin};
    r.Token = token_;
    r.Memory = memory_;
    r.NetKey = "lab-lan";
    auto prober = std::make_shared<WGProber>();
    prober->PrivateKey = key_;
    prober->NodePublicKey = keyOf(node.publicKey);
    r.Prober = prober;
    Outcome out;
    // The link is closed inside the namespace, so nothing of the bridge is left once the round
    // returns.
    lab::Lab::InNamespace(theLab().client().netns, [&] {
      out = r.Run(base::Context::background());
      if (out.Link) out.Link->Close();
    });
    return out;
  }

  // Falls back to the first node after recording a failure when no node has several UDP ports and
  // a TLS port.
  const lab::Node& severalPorts() {
    for (const auto& node : theLab().nodes()) {
      if (node.udpPorts.size() > 1 && node.tlsPort != 0) return node;
    }
    ADD_FAILURE() << "the lab has no node with several ports";
    return theLab().nodes().front();
  }

  std::filesystem::path dir_;
  Key key_{};
  std::string token_;
  std::shared_ptr<Memory> memory_;
};

TEST_F(LadderLab, TheRememberedPortIsKnockedFirst) {
  const auto& node = severalPorts();
  // The last port, so a knock in plain catalog order would show a different port first.
  int remembered = node.udpPorts.back();
  memory_->RememberUDP("lab-lan", remembered);
  auto out = round(node);
  ASSERT_TRUE(out.OK) << out.ProbeReason();
  EXPECT_EQ(out.Path, "wg");
  EXPECT_EQ(out.Port, remembered);
  // A single trace entry shows that no other port was knocked.
  ASSERT_EQ(out.Trace.size(), 1u);
  EXPECT_EQ(out.Trace[0].Port, remembered);
}

TEST_F(LadderLab, WithUDPDroppedAtTheRouterTheRoundAnswersThroughTheBridge) {
  const auto& node = severalPorts();
  ASSERT_TRUE(theLab().Block("udp", node.name));
  auto out = round(node);
  ASSERT_TRUE(out.OK) << out.ProbeReason() << " " << out.Detail;
  EXPECT_EQ(out.Path, "tls");
  EXPECT_EQ(out.Reason, "tls_after_udp");
  // With the bridge answering, only the UDP ports are misses.
  EXPECT_EQ(out.Misses.size(), node.udpPorts.size());
  EXPECT_TRUE(memory_->Get("lab-lan").TLS);

  // Next time the bridge comes after a single UDP try.
  auto again = round(node);
  ASSERT_TRUE(again.OK);
  EXPECT_EQ(again.Reason, "tls_remembered");
  EXPECT_EQ(again.Misses.size(), 1u);
}

}  // namespace
}  // namespace orvane::ladder
