/*
 * Runs the tunnel's reachability probe. It installs a capture on the tap that keeps replies to the
 * probe from reaching the host, then injects a DNS query and an ICMP echo into WireGuard as if the
 * host had sent them. It resends both every 700 ms and decides the result from what the capture
 * collects.
 */
#include <cstring>

#include "base/crypto.h"
#include "wg/packet.h"
#include "wg/tunnel.h"

namespace orvane::wg {
namespace {

constexpr auto kProbeEvery = std::chrono::milliseconds(700);
constexpr std::string_view kProbeName = "example.com";

}  // namespace

int Tunnel::Probe(const base::Context& ctx, const std::string& tunnelIp, const std::string& dns,
                  std::chrono::steady_clock::duration limit) {
  auto source = parseIpv4(tunnelIp);
  auto server = parseIpv4(dns);
  if (!source || !server) {
    log_.Warnf("probe skipped: tunnel_ip=%s dns=%s are not IPv4", tunnelIp, dns);
    return 0;
  }
  auto random = base::RandomBytes(6);
  // A random 16-bit value folded into 20000..39999: bytes 0x12 0x34 give 4660, so the port is
  // 24660.
  auto port = static_cast<std::uint16_t>(20000 + (random[0] << 8 | random[1]) % 20000);
  auto queryId = static_cast<std::uint16_t>(random[2] << 8 | random[3]);
  auto identifier = static_cast<std::uint16_t>(random[4] << 8 | random[5]);
  // Packs the echo identifier into the high 16 bits and the query port into the low 16, so one
  // value identifies both replies: identifier 5 with port 24660 gives 352340.
  const std::uint32_t key = std::uint32_t(identifier) * 65536 + port;

  auto caught = std::make_shared<capture>([server, source, key](std::span<const std::uint8_t> p) {
    return answerKind(p, *server, *source, key).has_value();
  });
  tap_->setCapture(caught);
  // Clears the capture on every return path, so later matching packets reach the host again.
  struct Uninstall {
    tap& t;
    ~Uninstall() { t.setCapture(nullptr); }
  } uninstall{*tap_};

  auto probeCtx = ctx.withTimeout(limit);
  // When the context ends, this wakes the capture. woken_ stays set, so each later next() on an
  // empty queue returns at once and the loop reaches done().
  auto woken = probeCtx.onCancel([caught] { caught->wake(); });
  auto deadline = *probeCtx.deadline();
  auto query = dnsQuery(*source, *server, port, queryId, kProbeName);
  std::uint16_t sequence = 1;
  auto sendPair = [&] {
    (void)tap_->inject(query);
    (void)tap_->inject(icmpEcho(*source, *server, identifier, sequence));
  };
  sendPair();
  auto nextTick = std::chrono::steady_clock::now() + kProbeEvery;
  bool cameBack = false;
  for (;;) {
    if (probeCtx.done()) return cameBack ? 2 : 1;
    auto packet = caught->next(std::min(nextTick, deadline));
    if (packet) {
      cameBack = true;
      // Any caught reply counts as data coming back, but only a DNS answer ends the probe early.
      if (answerKind(*packet, *server, *source, key) == 'd') return 0;
      continue;
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      ++sequence;
      sendPair();
      nextTick += kProbeEvery;
    }
  }
}

}  // namespace orvane::wg
