#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "identity/identity.h"
#include "identity/secret_store.h"
#include "lockfile/lockfile.h"
#include "logx/logx.h"

namespace orvane::identity {

// Owns the device identity in its store. Every change happens under the
// identity lock: the in-process mutex, then the file lock that other
// processes on the same state directory take too, so a request counter is
// never handed out twice.
class Manager {
 public:
  // Proof that the caller runs inside Locked; the operations that must not
  // take the lock again (the signing loop calls them repeatedly) live here.
  class Held {
   public:
    // The stored identity, created and stored first when there is none or
    // it is unusable.
    base::Result<Identity> Load();
    // Stores the counter plus one and returns it; nothing may be signed
    // with a counter that is not stored.
    base::Result<std::uint64_t> NextCounter();

    struct Resync {
      std::uint64_t previous;
      std::uint64_t now;
    };
    // Moves the counter up to the server's last one; never backwards.
    base::Result<Resync> ResyncCounter(std::uint64_t serverLast);

   private:
    friend class Manager;
    explicit Held(Manager& manager) : manager_(manager) {}
    Manager& manager_;
  };

  Manager(std::shared_ptr<SecretStore> store, lockfile::FileLock lock, logx::Logger log);

  // Runs `work` under the identity lock. When the file lock cannot be taken
  // the work still runs, under the in-process mutex alone.
  base::Status Locked(const std::function<base::Status(Held&)>& work);

  base::Result<Identity> Get();
  // An empty account code keeps the stored one.
  base::Status SetRegistration(const std::string& deviceID, const std::string& accountCode);
  // Clears the device id; keys, account code and counter stay.
  base::Status ForgetRegistration();
  // Replaces the whole identity with new keys and no registration.
  base::Status Reset(const std::string& reason);

  // The device id of the identity last loaded or saved; read without the lock.
  std::string DeviceID() const;

 private:
  base::Result<Identity> loadOrCreate();
  base::Status save(const Identity& id);

  const std::shared_ptr<SecretStore> store_;
  const lockfile::FileLock lock_;
  const logx::Logger log_;

  // Serializes this process's users of the identity before the file lock is
  // taken (the file lock alone would let two threads of one process in on
  // separate descriptors only one at a time, but would deadlock a thread
  // that locked twice). Lock order: mu_, then the file lock.
  std::mutex mu_;
  // Replaced whole on every load and save; readable without mu_.
  std::atomic<std::shared_ptr<const std::string>> deviceID_;
};

}  // namespace orvane::identity
