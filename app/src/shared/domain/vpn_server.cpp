/*
 * Copies a server with a new ping and hashes it on id plus ping, the same fields equality
 * compares. It also sorts a ping into three bands: up to 80 ms, up to 150 ms, and above that.
 */
#include "shared/domain/vpn_server.h"

#include <QHashFunctions>

VpnServer VpnServer::copyWith(std::optional<int> newPingMs) const {
  VpnServer copy = *this;
  copy.pingMs = newPingMs;
  return copy;
}

size_t qHash(const VpnServer& server, size_t seed) {
  return qHashMulti(seed, server.id, server.pingMs.value_or(-1), server.pingMs.has_value());
}

PingQuality pingQualityOf(int milliseconds) {
  if (milliseconds <= 80) return PingQuality::fast;
  if (milliseconds <= 150) return PingQuality::medium;
  return PingQuality::slow;
}
