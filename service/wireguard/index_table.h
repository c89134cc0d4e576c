#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace orvane::wireguard {

class Peer;
struct Keypair;

// Maps the random 32-bit indices we hand out in handshakes to what they
// name: a peer's pending handshake (no keypair) or one of its sessions.
class IndexTable {
 public:
  struct Entry {
    std::shared_ptr<Peer> peer;
    std::shared_ptr<Keypair> keypair;  // null while the handshake is pending
  };

  // A fresh index that is in use nowhere else.
  std::uint32_t Add(std::shared_ptr<Peer> peer);
  void SetKeypair(std::uint32_t index, std::shared_ptr<Keypair> keypair);
  std::optional<Entry> Lookup(std::uint32_t index) const;
  void Remove(std::uint32_t index);

 private:
  mutable std::mutex mu_;  // guards entries_
  std::unordered_map<std::uint32_t, Entry> entries_;
};

}  // namespace orvane::wireguard
