#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "wireguard/device.h"
#include "wireguard/memory_tun.h"
#include "wireguard/udp_bind.h"

namespace orvane::wireguard::testing {

inline std::string Hex(const Key& k) { return base::HexEncode(k); }

// The value of `key` in a "get" text (the last one when it recurs), or "".
inline std::string ValueOf(const std::string& text, const std::string& key) {
  std::string found;
  std::size_t at = 0;
  while ((at = text.find(key + "=", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') {
      auto end = text.find('\n', at);
      found = text.substr(at + key.size() + 1, end - at - key.size() - 1);
    }
    at += key.size();
  }
  return found;
}

inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A UDP bind on loopback that keeps a copy of every datagram it sends.
class RecordingBind final : public Bind {
 public:
  base::Result<std::uint16_t> Open(std::uint16_t port) override { return inner_.Open(port); }
  base::Status Close() override { return inner_.Close(); }
  base::Result<std::size_t> Receive(std::span<Datagram> batch) override {
    return inner_.Receive(batch);
  }
  base::Status Send(std::span<const Datagram> batch) override {
    {
      std::lock_guard lock(mu_);
      for (const auto& d : batch) sent_.emplace_back(d.data.begin(), d.data.begin() + d.size);
    }
    return inner_.Send(batch);
  }
  base::Status SetMark(std::uint32_t mark) override { return inner_.SetMark(mark); }
  std::size_t BatchSize() const override { return inner_.BatchSize(); }

  std::vector<std::vector<std::uint8_t>> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  UdpBind inner_;
  std::mutex mu_;  // guards sent_
  std::vector<std::vector<std::uint8_t>> sent_;
};

// One device on an in-memory TUN (MTU 1420) and a bind on loopback.
struct TestNode {
  explicit TestNode(std::shared_ptr<Bind> withBind = std::make_shared<UdpBind>())
      : key(GeneratePrivateKey()),
        tun(std::make_shared<MemoryTun>()),
        bind(std::move(withBind)),
        device(tun, bind, {}) {}

  std::uint16_t Port() { return std::stoi(ValueOf(*device.IpcGet(), "listen_port")); }

  Key key;
  std::shared_ptr<MemoryTun> tun;
  std::shared_ptr<Bind> bind;
  Device device;
};

// Two devices that know each other: `a` has b's endpoint, `b` learns a's
// from its first handshake. a is 10.0.0.1 and fd00::1, b 10.0.0.2 and fd00::2.
struct TestPair {
  explicit TestPair(std::shared_ptr<Bind> aBind = std::make_shared<UdpBind>())
      : a(std::move(aBind)) {
    Link();
  }

  void Link() {
    if (!b.device.IpcSet("private_key=" + Hex(b.key) + "\npublic_key=" + Hex(PublicKeyOf(a.key)) +
                         "\nallowed_ip=10.0.0.1/32\nallowed_ip=fd00::1/128\n") ||
        !b.device.Up() ||
        !a.device.IpcSet("private_key=" + Hex(a.key) + "\npublic_key=" + Hex(PublicKeyOf(b.key)) +
                         "\nendpoint=127.0.0.1:" + std::to_string(b.Port()) +
                         "\nallowed_ip=10.0.0.0/24\nallowed_ip=fd00::/64\n") ||
        !a.device.Up()) {
      throw std::runtime_error("test devices refused their configuration");
    }
  }

  TestNode a;
  TestNode b;
};

}  // namespace orvane::wireguard::testing
