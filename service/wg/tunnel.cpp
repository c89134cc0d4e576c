/*
 * Builds the configuration texts a WireGuard device accepts through IpcSet, reads handshake time
 * and byte counters from its get text, and runs a one-peer tunnel over a tap. Up wires tap, bind
 * and device together. It applies the private key and peer, brings the device up and protects the
 * sockets, and only then sets the keepalive. Any failure on that path closes the device. Later
 * peer and endpoint changes hold mu_, so the device update and the fields recording it change
 * together. Handshake waits poll Stats every 50 ms, and AwaitHandshake calls Rehandshake between
 * rounds.
 */
#include "wg/tunnel.h"

#include <charconv>

#include "base/encoding.h"
#include "wireguard/udp_bind.h"

namespace orvane::wg {
namespace {

std::string hex(const Key& key) { return base::HexEncode(key); }

template <class T>
T number(std::string_view text) {
  T value{};
  // A value from_chars cannot parse leaves 0; a prefix such as "12x" reads as 12.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string peerLine(const Key& peer) { return "public_key=" + hex(peer) + "\n"; }

std::string keepaliveLine(int keepalive) {
  return "persistent_keepalive_interval=" + std::to_string(keepalive) + "\n";
}

std::string upText(const UpConfig& c) {
  // Grown where a move leaves no copy of the private key behind.
  wireguard::SecretText text = "private_key=";
  wireguard::AppendKeyHex(text, c.PrivateKey);
  text += "\n";
  // An Fwmark of 0 writes no fwmark line at all.
  if (c.Fwmark != 0) text += "fwmark=" + std::to_string(c.Fwmark) + "\n";
  // replace_peers removes any earlier peer first, so the node is the only peer, routed for every
  // IPv4 and IPv6 address.
  text += "replace_peers=true\n" + peerLine(c.NodePublicKey) + "endpoint=" + c.Endpoint +
          "\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n";
  // The returned string still holds the key, which Up wipes after use.
  return std::string(text.begin(), text.end());
}

std::string startText(const Key& peer, int keepalive) {
  // update_only=true changes only an existing peer entry and never creates one.
  return peerLine(peer) + "update_only=true\n" + keepaliveLine(keepalive);
}

std::string setEndpointText(const Key& peer, const std::string& endpoint) {
  return peerLine(peer) + "update_only=true\nendpoint=" + endpoint + "\n";
}

std::string replacePeerText(const std::string& endpoint, const Key& peer, int keepalive) {
  return "replace_peers=true\n" + peerLine(peer) + "endpoint=" + endpoint +
         "\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n" + keepaliveLine(keepalive);
}

Stats parseStats(std::string_view text) {
  Stats s;
  std::int64_t seconds = 0, nanos = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // A last line without a newline is still read; lines without '=' are skipped.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = line.substr(0, eq);
    auto value = line.substr(eq + 1);
    // Later lines overwrite earlier ones, so a repeated key keeps its last value.
    if (key == "rx_bytes") s.RxBytes = number<std::uint64_t>(value);
    if (key == "tx_bytes") s.TxBytes = number<std::uint64_t>(value);
    if (key == "last_handshake_time_sec") seconds = number<std::int64_t>(value);
    if (key == "last_handshake_time_nsec") nanos = number<std::int64_t>(value);
  }
  // Zero seconds means no handshake and leaves the epoch, whatever nanos says. 100 s and 5 ns
  // become 100 s + 5 ns after the epoch, cut to the clock's resolution.
  if (seconds != 0) {
    s.LastHandshake = Wall::time_point(std::chrono::duration_cast<Wall::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
  }
  return s;
}

base::Result<std::unique_ptr<Tunnel>> Tunnel::Up(std::shared_ptr<wireguard::TunDevice> tun,
                                                 logx::Logger log, UpConfig config) {
  logx::Logger tlog = log ? log.With("wg") : logx::Logger();
  auto bind = config.Bind ? config.Bind : std::make_shared<wireguard::UdpBind>();
  auto t = newTap(std::move(tun));
  // The device's own lines are verbose (dropped) or failures (warnings here).
  logx::Logger deviceLog([tlog](logx::Level level, std::string_view message) {
    if (level >= logx::kError) tlog(logx::kWarn, message);
  });
  auto dev = std::make_unique<wireguard::Device>(t, bind, deviceLog);
  if (config.NoRoaming) dev->DisableRoaming();
  std::unique_ptr<Tunnel> tunnel(new Tunnel(std::move(dev), t, bind, tlog, config));

  // Closes the device and prefixes the cause, so the error reads as "what: cause", for example
  // "wg: sockets could not be kept out of the tunnel: no mark for you".
  auto fail = [&](const char* what, const base::Error& cause) {
    tunnel->dev_->Close();
    return std::unexpected(cause.wrap(what));
  };
  std::string text = upText(config);
  auto set = tunnel->dev_->IpcSet(text);
  wireguard::Wipe(text);  // it carries the private key
  if (!set) return fail("wg: configuration refused", set.error());
  if (auto up = tunnel->dev_->Up(); !up) return fail("wg: device did not come up", up.error());
  // Protect runs after the device is up and before the keepalive is switched on.
  if (config.Protect) {
    if (auto kept = config.Protect(*bind); !kept) {
      return fail("wg: sockets could not be kept out of the tunnel", kept.error());
    }
  }
  if (auto start = tunnel->dev_->IpcSet(startText(config.NodePublicKey, config.KeepaliveSec));
      !start) {
    return fail("wg: keepalive refused", start.error());
  }
  tlog.Infof("device up → %s keepalive=%ds", config.Endpoint, config.KeepaliveSec);
  return tunnel;
}

Tunnel::Tunnel(std::unique_ptr<wireguard::Device> dev, std::shared_ptr<wg::tap> tap,
               std::shared_ptr<wireguard::Bind> bind, logx::Logger log, const UpConfig& config)
    : dev_(std::move(dev)),
      tap_(std::move(tap)),
      bind_(std::move(bind)),
      log_(std::move(log)),
      peer_(config.NodePublicKey),
      endpoint_(config.Endpoint),
      keepalive_(config.KeepaliveSec) {}

Tunnel::~Tunnel() { Close(); }

std::string Tunnel::Endpoint() const {
  std::lock_guard lock(mu_);
  return endpoint_;
}

base::Status Tunnel::SetEndpoint(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  // Holding mu_ across the device update and the field write keeps endpoint_ equal to what the
  // device last accepted; a refused text changes neither.
  if (auto set = dev_->IpcSet(setEndpointText(peer_, endpoint)); !set) {
    return std::unexpected(set.error().wrap("wg: endpoint " + endpoint + " refused"));
  }
  endpoint_ = endpoint;
  // Sent only after the device accepted the new endpoint.
  dev_->SendKeepalivesToPeersWithCurrentKeypair();
  log_.Infof("endpoint → %s", endpoint);
  return {};
}

base::Status Tunnel::ReplacePeer(const std::string& endpoint, const Key& peer) {
  std::lock_guard lock(mu_);
  return replacePeerLocked(endpoint, peer);
}

base::Status Tunnel::replacePeerLocked(const std::string& endpoint, const Key& peer) {
  // keepalive_ is written again because replace_peers sets the peer up afresh from this text
  // alone.
  if (auto set = dev_->IpcSet(replacePeerText(endpoint, peer, keepalive_)); !set) {
    return std::unexpected(set.error().wrap("wg: peer replacement refused"));
  }
  // The fields change only after the device accepted the text.
  peer_ = peer;
  endpoint_ = endpoint;
  log_.Infof("peer replaced → %s", endpoint);
  return {};
}

base::Status Tunnel::Rehandshake() {
  std::lock_guard lock(mu_);
  // The node's peer entry stays: re-created, it would forget the node's
  // newest initiation and take a captured older one again.
  if (auto set = dev_->IpcSet(setEndpointText(peer_, endpoint_)); !set) {
    return std::unexpected(set.error().wrap("wg: rehandshake refused"));
  }
  if (auto started = dev_->Rehandshake(peer_); !started) {
    return std::unexpected(started.error().wrap("wg: rehandshake refused"));
  }
  return {};
}

base::Status Tunnel::Kick() {
  std::lock_guard lock(mu_);
  // A failed rebind is only logged; the endpoint is still re-applied and keepalives still sent.
  if (auto rebound = dev_->BindUpdate(); !rebound) {
    log_.Warnf("socket rebind failed: %s", rebound.error().text());
  }
  if (auto set = dev_->IpcSet(setEndpointText(peer_, endpoint_)); !set) {
    return std::unexpected(set.error().wrap("wg: re-applying endpoint failed"));
  }
  dev_->SendKeepalivesToPeersWithCurrentKeypair();
  return {};
}

wg::Stats Tunnel::Stats() const {
  // Polled every 50 ms while waiting for a handshake: a text with keys
  // would leave a copy of them in freed memory each time.
  auto text = dev_->IpcGetWithoutKeys();
  // A failed read gives zeroed Stats, which WaitHandshake reads as no handshake yet.
  if (!text) return {};
  return parseStats(*text);
}

bool Tunnel::WaitHandshake(const base::Context& ctx, Wall::time_point since) const {
  for (;;) {
    auto last = Stats().LastHandshake;
    // With since at t, a handshake at t − 0.5 s counts and one at t − 2 s does not; the epoch
    // value never counts.
    if (last != Wall::time_point{} && last > since - std::chrono::seconds(1)) return true;
    // A false sleep means the context ended, so the wait gives up.
    if (!ctx.sleep(std::chrono::milliseconds(50))) return false;
  }
}

bool Tunnel::AwaitHandshake(const base::Context& ctx, Wall::time_point since,
                            std::chrono::steady_clock::duration interval) {
  for (;;) {
    // Each round ends at interval or when ctx ends, whichever comes first.
    bool seen = WaitHandshake(ctx.withTimeout(interval), since);
    // Checking ctx before restarting means an ended outer context never triggers one more
    // Rehandshake.
    if (seen || ctx.done()) return seen;
    if (auto restarted = Rehandshake(); !restarted) {
      log_.Warnf("restarting the handshake failed: %s", restarted.error().text());
      return false;
    }
  }
}

void Tunnel::Close() {
  // The destructor and explicit callers can both call Close; the device is closed and logged once.
  std::call_once(closed_, [this] {
    dev_->Close();
    log_.Infof("device closed");
  });
}

}  // namespace orvane::wg
