/*
 * Maps address prefixes to peers, using one binary trie per address family that is walked one
 * address bit per level, starting from the most significant bit. Insert builds the path down to
 * depth prefix.bits and moves ownership there. It also keeps byPeer_, each peer's prefixes in the
 * order given, in step with the trie. RemovePeer walks that list to clear each owned node and
 * prune the branches it empties. Lookup remembers the deepest owned node on the address's path.
 * Each prefix listed in byPeer_ is the one whose node that peer owns.
 */
#include "wireguard/allowed_ips.h"

#include <algorithm>

namespace orvane::wireguard {
namespace {

// Bit i counts from the most significant bit of byte 0: i = 9 reads byte 1 shifted right by 6.
int bitAt(const IpAddress& address, int i) { return (address.bytes[i / 8] >> (7 - i % 8)) & 1; }

}  // namespace

std::unique_ptr<AllowedIps::Node>& AllowedIps::rootFor(const IpAddress& address) {
  return address.v6 ? v6_ : v4_;
}

const std::unique_ptr<AllowedIps::Node>& AllowedIps::rootFor(const IpAddress& address) const {
  return address.v6 ? v6_ : v4_;
}

void AllowedIps::Insert(const IpPrefix& prefix, const std::shared_ptr<Peer>& peer) {
  auto* slot = &rootFor(prefix.address);
  for (int depth = 0;; ++depth) {
    // Missing nodes, the root included, are created on the way down, so the prefix's node always
    // exists after the loop.
    if (!*slot) *slot = std::make_unique<Node>();
    // A /0 prefix stops at the root itself; a /24 stops 24 levels down.
    if (depth == prefix.bits) break;
    slot = &(*slot)->child[bitAt(prefix.address, depth)];
  }
  Node& node = **slot;
  // Giving a prefix again to its current owner leaves byPeer_ alone, so no list holds a prefix
  // twice.
  if (node.peer == peer) return;
  // The old owner loses the prefix from its list, and an emptied list is erased so PrefixesOf and
  // RemovePeer no longer see that peer.
  if (node.peer) {
    auto& taken = byPeer_[node.peer.get()];
    std::erase(taken, prefix);
    if (taken.empty()) byPeer_.erase(node.peer.get());
  }
  node.peer = peer;
  byPeer_[peer.get()].push_back(prefix);
}

// Clears the owner of `prefix` below `node` and drops the nodes this leaves
// with nothing to hold; true when `node` itself is now empty.
bool AllowedIps::clear(std::unique_ptr<Node>& node, const IpPrefix& prefix, int depth) {
  if (!node) return false;
  if (depth == prefix.bits) {
    node->peer.reset();
  } else {
    auto& next = node->child[bitAt(prefix.address, depth)];
    // A child is pruned only when the recursion reports it holds neither an owner nor children, so
    // paths shared with other prefixes survive.
    if (clear(next, prefix, depth + 1)) next.reset();
  }
  return !node->peer && !node->child[0] && !node->child[1];
}

void AllowedIps::RemovePeer(const Peer* peer) {
  auto it = byPeer_.find(peer);
  if (it == byPeer_.end()) return;
  for (const auto& prefix : it->second) {
    auto& root = rootFor(prefix.address);
    // An emptied root is reset as well; the next Insert creates it again.
    if (clear(root, prefix, 0)) root.reset();
  }
  byPeer_.erase(it);
}

std::shared_ptr<Peer> AllowedIps::Lookup(const IpAddress& address) const {
  const Node* node = rootFor(address).get();
  const Node* best = nullptr;
  // The full depth is address.size() bytes times 8; at that depth the walk stops instead of
  // reading a bit past the address.
  const int bits = static_cast<int>(address.size()) * 8;
  for (int depth = 0; node; ++depth) {
    // Each owned node on the path replaces best, so the deepest, longest prefix wins.
    if (node->peer) best = node;
    if (depth == bits) break;
    node = node->child[bitAt(address, depth)].get();
  }
  return best ? best->peer : nullptr;
}

std::vector<IpPrefix> AllowedIps::PrefixesOf(const Peer* peer) const {
  auto it = byPeer_.find(peer);
  // An unknown peer gets an empty list; a known one gets a copy of its list.
  return it == byPeer_.end() ? std::vector<IpPrefix>{} : it->second;
}

}  // namespace orvane::wireguard
