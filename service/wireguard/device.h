#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logx/logx.h"
#include "wireguard/allowed_ips.h"
#include "wireguard/bind.h"
#include "wireguard/clock.h"
#include "wireguard/config_text.h"
#include "wireguard/cookie.h"
#include "wireguard/index_table.h"
#include "wireguard/noise.h"
#include "wireguard/peer.h"
#include "wireguard/rate_limiter.h"
#include "wireguard/tun.h"

namespace orvane::wireguard {

class Aead;
class OrderedStage;
class WorkerPool;
struct OpenJob;
struct ReceiveBatch;
struct SendBatch;

struct DeviceOptions {
  // The system clock when empty.
  std::shared_ptr<const Clock> clock;
  // Handshake messages a second beyond which the device treats itself as
  // under load and answers handshakes without a valid mac2 with a cookie.
  int handshakeLoadLimit = 64;
  // How often the peers' timers are looked at.
  Steady::duration timerTick = std::chrono::milliseconds(100);
  // Threads that encrypt and decrypt: 0 for one per core; 1 keeps all the
  // work on the threads that read the TUN device and the bind.
  int workers = 0;
};

// A WireGuard device: peers configured through the cross-platform
// configuration text, packets read from a TUN device sent encrypted over a
// bind, and the reverse.
//
// Threads: one reads the TUN device (from construction to Close); one
// receives from the bind and handles handshakes (while up); one runs the
// timers. With more than one worker, a pool seals and opens transport
// messages and each direction has a release thread that sends sealed
// batches, or checks opened ones against the replay window and writes
// them to the TUN device, in the order they were read (ordered_stage.h).
// With one worker the reading threads do all of it themselves.
// Locks, in the order they may be taken:
// stateMu_ → configMu_ → Peer::mu → IndexTable / CookieChecker locks.
// None is held while a packet goes to the bind or the TUN device; the
// stages' and the pool's own locks are never held while calling out.
class Device {
 public:
  // `log` gets verbose lines at debug level and failures at error level.
  Device(std::shared_ptr<TunDevice> tun, std::shared_ptr<Bind> bind, logx::Logger log,
         DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Applies a "set" text; a refused text changes nothing. Errors carry
  // IpcError with the errno to answer.
  base::Status IpcSet(std::string_view text);
  // The "get" text: the device's keys=values, then each peer's.
  base::Result<std::string> IpcGet() const;
  // The same text without the private and preshared keys: for readers of
  // statistics, who poll it and must not leave keys behind in memory.
  base::Result<std::string> IpcGetWithoutKeys() const;

  // Opens the bind and starts receiving; peers with a persistent keepalive
  // announce themselves.
  base::Status Up();
  // Closes the bind and forgets every session.
  base::Status Down();
  // Down, then closes the TUN device and stops every thread. Idempotent.
  void Close();

  // Re-opens the bind's sockets (new source ports and routes).
  base::Status BindUpdate();
  void SendKeepalivesToPeersWithCurrentKeypair();
  // From now on a peer's endpoint changes only through IpcSet, never
  // because an authenticated packet came from elsewhere.
  void DisableRoaming();
  // Drops the peer's sessions and starts a fresh handshake with it at once.
  // Unlike removing and re-adding the peer, this keeps what it knows of
  // the peer's earlier initiations, so none of them can be replayed.
  base::Status Rehandshake(const Key& publicKey);

  // Runs the peers' timers at the clock's time; the timer thread calls it
  // every tick, and tests on a ManualClock call it after moving the clock.
  void RunTimers();

 private:
  using PeerPtr = std::shared_ptr<Peer>;

  // Lifecycle (device.cpp).
  base::Status openBindLocked();
  // Opens the bind on `port` (0: any) and starts the receiving thread.
  base::Status listenLocked(std::uint16_t port);
  void closeBindLocked();
  // Closes the bind and forgets every session.
  void downLocked();
  void forgetSessions(const PeerPtr& peer);
  void timerLoop();
  void removeIndices(const std::vector<std::uint32_t>& indices);

  // Configuration (device_config.cpp).
  base::Status applyBindSettingsLocked(const ConfigChange& change);
  // After `refused` (the text of a refused listen port): listens again on
  // the `previous` port, or goes down; returns the answer's text.
  std::string restoreBindLocked(std::uint16_t previous, std::uint16_t configured,
                                std::string refused);
  void applyPrivateKeyLocked(const Key& privateKey);
  // The newest initiation timestamp of each peer one configuration text
  // removed: a peer the same text adds again (replaced by one with the same
  // key) starts from it instead of accepting any initiation.
  using InitiationFloors = std::map<Key, Tai64n>;
  void applyPeerLocked(const PeerChange& change, std::vector<PeerPtr>& announce,
                       InitiationFloors& removed);
  // Releases the peer's sessions, handshake and index entries for good;
  // records its initiation timestamp in `removed` when that is given.
  void removePeerLocked(std::map<Key, PeerPtr>::iterator it, InitiationFloors* removed);
  base::Result<std::string> render(bool withKeys) const;
  void renderPeer(const Peer& peer, bool withKeys, SecretText& out) const;

  // Sending (device_send.cpp).
  void readTunLoop();
  void routeToPeers(SendBatch& batch, std::size_t count);
  void prepareSeals(const PeerPtr& peer, SendBatch& batch, std::size_t first, std::size_t end);
  void sealPart(std::size_t slot, std::size_t part, std::size_t parts, std::size_t worker);
  void releaseSealed(std::size_t slot);
  void sendInitiation(const PeerPtr& peer, bool retry);
  void sendKeepalive(const PeerPtr& peer);
  void sendStaged(const PeerPtr& peer);
  void sendTo(std::span<std::uint8_t> message, const Endpoint& to);

  // Receiving (device_receive.cpp).
  void receiveLoop();
  void handleDatagram(Datagram& datagram, ReceiveBatch& batch);
  void handleMessage(std::span<std::uint8_t> message, const Endpoint& from, ReceiveBatch& batch);
  void prepareOpen(std::span<std::uint8_t> message, const Endpoint& from, ReceiveBatch& batch);
  void openPart(std::size_t slot, std::size_t part, std::size_t parts, std::size_t worker);
  void releaseOpened(std::size_t slot);
  void acceptTransports(std::span<OpenJob> run);
  void routeToTun(ReceiveBatch& batch);
  void handleInitiation(std::span<std::uint8_t> message, const Endpoint& from);
  void handleResponse(std::span<std::uint8_t> message, const Endpoint& from);
  void handleCookieReply(std::span<const std::uint8_t> message);
  // False when the sender must first prove its address (a cookie reply
  // has then been sent) or, under load, has used up its share.
  bool passesLoadCheck(std::span<const std::uint8_t> message, const Endpoint& from);
  void updateEndpointLocked(Peer& peer, const Endpoint& from);

  // Lookups under a shared configuration lock.
  std::optional<StaticIdentity> identity() const;
  PeerPtr peerByKey(const Key& publicKey) const;
  std::vector<PeerPtr> peers() const;

  const std::shared_ptr<TunDevice> tun_;
  const std::shared_ptr<Bind> bind_;
  const logx::Logger log_;
  const std::shared_ptr<const Clock> clock_;
  const int handshakeLoadLimit_;
  const Steady::duration timerTick_;

  std::mutex stateMu_;  // guards up_, closed_ and receiver_; serialises Up, Down, Close,
                        // BindUpdate and IpcSet
  bool up_ = false;
  bool closed_ = false;
  std::jthread receiver_;

  mutable std::shared_mutex configMu_;  // guards identity_, peers_, allowedIps_, listenPort_,
                                        // fwmark_
  std::optional<StaticIdentity> identity_;
  std::map<Key, PeerPtr> peers_;
  AllowedIps allowedIps_;
  std::uint16_t listenPort_ = 0;
  std::uint32_t fwmark_ = 0;

  std::atomic<std::uint16_t> boundPort_{0};
  std::atomic<bool> roamingDisabled_{false};
  IndexTable indices_;
  CookieChecker cookieChecker_;
  HandshakeRateLimiter rateLimiter_;

  // Handshake messages seen in the current second; receiving thread only.
  Steady::time_point loadWindow_{};
  int loadCount_ = 0;

  // The stages' slots and one crypto context per worker and direction;
  // who may touch a slot when is ordered_stage.h's rule.
  std::vector<std::unique_ptr<SendBatch>> sendBatches_;
  std::vector<std::unique_ptr<ReceiveBatch>> receiveBatches_;
  std::vector<Aead> sealers_;
  std::vector<Aead> openers_;
  // Null with one worker. Declared before the stages, which post to it.
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<OrderedStage> sendStage_;
  std::unique_ptr<OrderedStage> receiveStage_;

  // Ends the timer thread's sleep at Close. A context, not the thread's stop
  // token: a stop callback's end can hang on libstdc++ 12's semaphore.
  const base::Context timersEnd_ = base::Context::background().withCancel();
  std::jthread tunReader_;
  std::jthread timerThread_;
};

}  // namespace orvane::wireguard
