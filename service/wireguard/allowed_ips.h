#pragma once

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "wireguard/ip.h"

namespace orvane::wireguard {

class Peer;

// Cryptokey routing: which peer owns which address prefixes. A prefix
// belongs to at most one peer; the longest matching prefix wins. Kept as a
// binary trie per address family, so a lookup costs at most one step per
// address bit however many peers and prefixes there are. Not locked: the
// device's configuration lock guards it.
class AllowedIps {
 public:
  // Gives the prefix to `peer`, taking it from any other peer.
  void Insert(const IpPrefix& prefix, const std::shared_ptr<Peer>& peer);
  void RemovePeer(const Peer* peer);
  std::shared_ptr<Peer> Lookup(const IpAddress& address) const;
  // In the order they were given.
  std::vector<IpPrefix> PrefixesOf(const Peer* peer) const;

 private:
  struct Node {
    std::array<std::unique_ptr<Node>, 2> child;  // by the next address bit
    std::shared_ptr<Peer> peer;                  // owner of the prefix ending here
  };
  std::unique_ptr<Node>& rootFor(const IpAddress& address);
  const std::unique_ptr<Node>& rootFor(const IpAddress& address) const;
  static bool clear(std::unique_ptr<Node>& node, const IpPrefix& prefix, int depth);

  std::unique_ptr<Node> v4_;
  std::unique_ptr<Node> v6_;
  std::unordered_map<const Peer*, std::vector<IpPrefix>> byPeer_;
};

}  // namespace orvane::wireguard
