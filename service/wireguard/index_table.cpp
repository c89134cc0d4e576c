/*
 * Hands out random 32-bit indices and maps each one to a peer and, once it is set, a session
 * keypair. One mutex guards every call, and Lookup returns a copy, so its shared pointers outlive
 * the lock.
 */
#include "wireguard/index_table.h"

#include <cstring>

#include "base/crypto.h"

namespace orvane::wireguard {

std::uint32_t IndexTable::Add(std::shared_ptr<Peer> peer) {
  std::lock_guard lock(mu_);
  // Draws until the index is unused, so a collision with a live entry only costs another draw.
  for (;;) {
    auto random = base::RandomBytes(4);
    std::uint32_t index;
    std::memcpy(&index, random.data(), sizeof index);
    if (entries_.emplace(index, Entry{peer, nullptr}).second) return index;
  }
}

void IndexTable::SetKeypair(std::uint32_t index, std::shared_ptr<Keypair> keypair) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(index);
  if (it != entries_.end()) it->second.keypair = std::move(keypair);
}

std::optional<IndexTable::Entry> IndexTable::Lookup(std::uint32_t index) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(index);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void IndexTable::Remove(std::uint32_t index) {
  std::lock_guard lock(mu_);
  entries_.erase(index);
}

}  // namespace orvane::wireguard
