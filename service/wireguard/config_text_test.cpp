/*
 * Tests the configuration text at two levels. ParseConfigText is checked alone: every key, the
 * errno of each kind of bad line, and keeping secrets out of error text. IpcSet and IpcGet are
 * then checked on a Device built on an in-memory TUN and a real UDP bind. Those tests cover that a
 * refused set leaves the IpcGet text unchanged, that a port held elsewhere fails with EADDRINUSE,
 * and the layout of the get text.
 */
#include "wireguard/config_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/encoding.h"
#include "wireguard/device.h"
#include "wireguard/memory_tun.h"
#include "wireguard/udp_bind.h"

namespace orvane::wireguard {
namespace {

// 64 hex 'a' digits decode to 32 bytes of 0xaa, a valid key; kOther decodes to 0xbb bytes.
const std::string kKey = std::string(64, 'a');
const std::string kOther = std::string(64, 'b');

TEST(ConfigText, ParsesEveryKey) {
  auto change = ParseConfigText(
      "private_key=" + kKey +
      "\nlisten_port=51820\nfwmark=28530\nreplace_peers=true\n"
      "public_key=" +
      kOther + "\npreshared_key=" + kKey +
      "\nendpoint=[::1]:7\n"
      "persistent_keepalive_interval=25\nreplace_allowed_ips=true\nallowed_ip=10.0.0.0/8\n"
      "allowed_ip=::/0\nprotocol_version=1\n"
      "public_key=" +
      kKey +
      "\nupdate_only=true\n"
      "public_key=" +
      std::string(64, 'c') + "\nremove=true\n");
  // On failure, the parser's error text is printed.
  ASSERT_TRUE(change) << change.error().text();
  EXPECT_EQ(change->privateKey->at(0), 0xaa);
  EXPECT_EQ(change->listenPort, 51820);
  EXPECT_EQ(change->fwmark, 28530u);
  EXPECT_TRUE(change->replacePeers);
  // Three public_key lines open three peers, and the settings after each belong to that peer.
  ASSERT_EQ(change->peers.size(), 3u);
  const auto& p = change->peers[0];
  EXPECT_EQ(p.publicKey[0], 0xbb);
  EXPECT_EQ(p.endpoint->ToString(), "[::1]:7");
  EXPECT_EQ(p.persistentKeepalive, 25);
  EXPECT_TRUE(p.replaceAllowedIps);
  ASSERT_EQ(p.allowedIps.size(), 2u);
  EXPECT_EQ(p.allowedIps[1].ToString(), "::/0");
  EXPECT_TRUE(change->peers[1].updateOnly);
  EXPECT_TRUE(change->peers[2].remove);
  // An empty fwmark value parses as 0.
  EXPECT_EQ(ParseConfigText("fwmark=\n")->fwmark, 0u);  // empty clears the mark
}

struct BadCase {
  std::string text;
  int errnum;
};

TEST(ConfigText, EachBadLineIsRefusedWithItsErrno) {
  const std::string peer = "public_key=" + kOther + "\n";
  // Each case breaks one rule: 63 digits, non-hex digits, a port or mark past its type, a flag
  // other than "true", a line without '=' (the only EPROTO), a host name or missing port in an
  // endpoint, or a device key after a peer.
  const BadCase cases[] = {
      {"private_key=" + kKey.substr(1) + "\n", EINVAL},
      {"private_key=" + std::string(64, 'z') + "\n", EINVAL},
      {"listen_port=65536\n", EINVAL},
      {"listen_port=-1\n", EINVAL},
      {"fwmark=4294967296\n", EINVAL},
      {"replace_peers=yes\n", EINVAL},
      {"no_such_key=1\n", EINVAL},
      {"just text\n", EPROTO},
      {"public_key=abc\n", EINVAL},
      {peer + "endpoint=example.com:80\n", EINVAL},
      {peer + "endpoint=1.2.3.4\n", EINVAL},
      {peer + "persistent_keepalive_interval=70000\n", EINVAL},
      {peer + "allowed_ip=10.0.0.0/40\n", EINVAL},
      {peer + "protocol_version=2\n", EINVAL},
      {peer + "remove=false\n", EINVAL},
      {peer + "update_only=1\n", EINVAL},
      {peer + "listen_port=1\n", EINVAL},  // device keys come before the peers
      {peer + "preshared_key=00\n", EINVAL},
  };
  for (const auto& c : cases) {
    auto change = ParseConfigText(c.text);
    // ASSERT stops the loop at the first case that unexpectedly parses.
    ASSERT_FALSE(change) << c.text;
    EXPECT_EQ(IpcErrno(change.error()), c.errnum) << c.text;
  }
}

TEST(ConfigText, RefusalsDoNotEchoSecrets) {
  auto change = ParseConfigText("private_key=" + kKey + "x\n");
  ASSERT_FALSE(change);
  // The 64-digit key must not appear in the error, since bad() names only the key, never its
  // value.
  EXPECT_EQ(change.error().text().find(kKey), std::string::npos);
}

class DeviceConfig : public ::testing::Test {
 protected:
  DeviceConfig()
      : bind_(std::make_shared<UdpBind>()), device_(std::make_shared<MemoryTun>(), bind_, {}) {}
  std::shared_ptr<UdpBind> bind_;
  Device device_;
};

TEST_F(DeviceConfig, ARefusedTextChangesNothing) {
  // A peer is set up first, so the snapshot holds something that replace_peers could wipe.
  ASSERT_TRUE(device_.IpcSet("private_key=" + kKey + "\npublic_key=" + kOther +
                             "\nendpoint=1.2.3.4:5\nallowed_ip=10.0.0.0/8\n"));
  auto before = *device_.IpcGet();
  // This text would replace every peer, but its last line fails to parse, so none of it,
  // replace_peers included, reaches the device.
  auto refused = device_.IpcSet("replace_peers=true\npublic_key=" + std::string(64, 'c') +
                                "\nallowed_ip=10.0.0.0/8\nendpoint=nonsense\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(IpcErrno(refused.error()), EINVAL);
  EXPECT_EQ(*device_.IpcGet(), before);
}

TEST_F(DeviceConfig, APortInUseIsRefusedAndTheOldPortKept) {
  // Open(0) lets the system pick a port that squatter then holds, so asking the device for that
  // port must fail.
  UdpBind squatter;
  auto taken = squatter.Open(0);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(device_.Up());
  auto before = *device_.IpcGet();
  // fwmark=7 rides along with the failing port; the equal IpcGet text afterwards shows it was not
  // applied either.
  auto refused = device_.IpcSet("listen_port=" + std::to_string(*taken) + "\nfwmark=7\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(IpcErrno(refused.error()), EADDRINUSE);
  EXPECT_EQ(*device_.IpcGet(), before);
  // A descriptor of 0 or more shows the bind is still open after the refused change.
  EXPECT_GE(bind_->Descriptor(), 0);
}

TEST_F(DeviceConfig, GetTextListsDeviceThenPeers) {
  ASSERT_TRUE(device_.IpcSet("private_key=" + kKey + "\nlisten_port=0\nfwmark=28530\npublic_key=" +
                             kOther + "\nendpoint=1.2.3.4:5\nallowed_ip=10.0.0.0/8\n" +
                             "allowed_ip=fd00::/64\npersistent_keepalive_interval=0\n"));
  auto text = *device_.IpcGet();
  // The private key line comes first, at offset 0.
  EXPECT_EQ(text.find("private_key=" + kKey + "\n"), 0u);
  EXPECT_NE(text.find("fwmark=28530\n"), std::string::npos);
  auto peerAt = text.find("public_key=" + kOther + "\n");
  ASSERT_NE(peerAt, std::string::npos);
  for (const char* want :
       {"endpoint=1.2.3.4:5\n", "allowed_ip=10.0.0.0/8\n", "allowed_ip=fd00::/64\n",
        "last_handshake_time_sec=0\n", "last_handshake_time_nsec=0\n", "rx_bytes=0\n",
        "tx_bytes=0\n", "persistent_keepalive_interval=0\n", "protocol_version=1\n"}) {
    auto at = text.find(want);
    EXPECT_NE(at, std::string::npos) << want;
    // Each peer line must follow that peer's public_key line.
    EXPECT_GT(at, peerAt) << want;
  }
  // A peer with our own key would be ourselves: it is ignored.
  auto self = base::HexEncode(PublicKeyOf(*[] {
    Key k;
    k.fill(0xaa);
    return std::optional<Key>(k);
  }()));
  // self is the public key of the 0xaa private key set above; taking it as a peer must leave no
  // trace in the get text.
  ASSERT_TRUE(device_.IpcSet("public_key=" + self + "\n"));
  EXPECT_EQ(device_.IpcGet()->find(self), std::string::npos);
}

}  // namespace
}  // namespace orvane::wireguard
