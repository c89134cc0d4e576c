#include "wireguard/allowed_ips.h"

#include <algorithm>

namespace orvane::wireguard {

void AllowedIps::Insert(const IpPrefix& prefix, const std::shared_ptr<Peer>& peer) {
  std::erase_if(entries_, [&](const Entry& e) { return e.prefix == prefix; });
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.prefix.bits < prefix.bits; });
  entries_.insert(at, Entry{prefix, peer});
}

void AllowedIps::RemovePeer(const Peer* peer) {
  std::erase_if(entries_, [&](const Entry& e) { return e.peer.get() == peer; });
}

std::shared_ptr<Peer> AllowedIps::Lookup(const IpAddress& address) const {
  for (const auto& e : entries_) {
    if (e.prefix.Contains(address)) return e.peer;
  }
  return nullptr;
}

std::vector<IpPrefix> AllowedIps::PrefixesOf(const Peer* peer) const {
  std::vector<IpPrefix> out;
  for (const auto& e : entries_) {
    if (e.peer.get() == peer) out.push_back(e.prefix);
  }
  return out;
}

}  // namespace orvane::wireguard
