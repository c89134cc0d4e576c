#pragma once

#include <memory>
#include <vector>

#include "wireguard/ip.h"

namespace orvane::wireguard {

class Peer;

// Cryptokey routing: which peer owns which address prefixes. A prefix
// belongs to at most one peer; the longest matching prefix wins. Kept as a
// list ordered by prefix length: a client has a handful of prefixes, where
// a scan beats a trie. Not locked: the device's configuration lock guards it.
class AllowedIps {
 public:
  // Gives the prefix to `peer`, taking it from any other peer.
  void Insert(const IpPrefix& prefix, const std::shared_ptr<Peer>& peer);
  void RemovePeer(const Peer* peer);
  std::shared_ptr<Peer> Lookup(const IpAddress& address) const;
  std::vector<IpPrefix> PrefixesOf(const Peer* peer) const;

 private:
  struct Entry {
    IpPrefix prefix;
    std::shared_ptr<Peer> peer;
  };
  std::vector<Entry> entries_;  // longest prefixes first
};

}  // namespace orvane::wireguard
