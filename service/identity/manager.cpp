/*
 * Serves the stored identity under a lock that spans threads and processes. Locked takes the
 * mutex, then the file lock, and hands the work a Held, which is the only way to reach
 * loadOrCreate and save. Every load goes back to the store, so a counter written by another
 * process is seen on the next call. Each successful load or save republishes the device id, so
 * DeviceID can read it without the lock. A missing or unusable stored identity is replaced by
 * fresh keys, while an unreadable store is returned as an error.
 */
#include "identity/manager.h"

namespace orvane::identity {

Manager::Manager(std::shared_ptr<SecretStore> store, lockfile::FileLock lock, logx::Logger log)
    : store_(std::move(store)),
      lock_(std::move(lock)),
      log_(log.With("identity")),
      deviceID_(std::make_shared<const std::string>()) {}

base::Status Manager::Locked(const std::function<base::Status(Held&)>& work) {
  std::lock_guard guard(mu_);
  // The Held is made before the file lock is tried, so both paths hand the work the same proof.
  Held held(*this);
  auto unlock = lock_.Lock();
  if (!unlock) {
    log_.Errorf("W2V-174: signing lock unavailable (%s) — continuing with the in-process lock only",
                unlock.error().text());
    // The work still runs, serialized only within this process.
    return work(held);
  }
  // The result is captured before the file lock is released, so whatever the work stored is on
  // disk before another process can take the lock.
  auto result = work(held);
  (*unlock)();
  return result;
}

base::Result<Identity> Manager::loadOrCreate() {
  auto bytes = store_->Load();
  // Only NothingStored counts as empty; any other load failure is returned rather than overwritten
  // with new keys, so a read error cannot discard the stored keys.
  if (!bytes && !bytes.error().as<NothingStored>()) {
    return base::fail(bytes.error().wrap("identity: store unreadable"));
  }
  if (!bytes) {
    log_.Infof("no stored identity → generating keys (first launch or wiped storage)");
  } else {
    // A parse failure and a decoded identity with wrong key sizes both fall through to
    // replacement.
    auto stored = base::decodeText<Identity>(*bytes);
    if (stored && stored->valid()) {
      deviceID_.store(std::make_shared<const std::string>(stored->device_id));
      return stored;
    }
    log_.Errorf("W2V-174: stored identity is unusable (%d bytes) → replacing it whole",
                bytes->size());
  }
  auto fresh = Identity::generate();
  // The fresh keys are returned only once the store has accepted them; otherwise the error is
  // returned and the keys are dropped.
  if (auto saved = save(fresh); !saved) return base::fail(saved.error());
  return fresh;
}

base::Status Manager::save(const Identity& id) {
  auto saved = store_->Save(base::dumpCompact(base::Json(id)));
  if (!saved) return base::fail(saved.error().wrap("identity: store not writable"));
  // The id is published only after the store accepted the bytes.
  deviceID_.store(std::make_shared<const std::string>(id.device_id));
  return {};
}

base::Result<Identity> Manager::Held::Load() { return manager_.loadOrCreate(); }

base::Result<std::uint64_t> Manager::Held::NextCounter() {
  // Reloads instead of caching, so an increment another process made under the file lock is
  // included. Example: stored 4 → saves and returns 5; if the save fails, 5 is never handed out.
  auto id = manager_.loadOrCreate();
  if (!id) return base::fail(id.error());
  id->counter++;
  if (auto saved = manager_.save(*id); !saved) {
    manager_.log_.Errorf(
        "W2V-174: signing counter %d could not be persisted (%s) → refusing to sign", id->counter,
        saved.error().text());
    return base::fail(saved.error().wrap("identity: counter not persisted"));
  }
  return id->counter;
}

base::Result<Manager::Held::Resync> Manager::Held::ResyncCounter(std::uint64_t serverLast) {
  auto id = manager_.loadOrCreate();
  if (!id) return base::fail(id.error());
  std::uint64_t previous = id->counter;
  // Example: stored 17, server 41 → 41 is saved; stored 9, server 5 → 9 is kept and nothing is
  // written; equal values also write nothing.
  if (previous < serverLast) {
    id->counter = serverLast;
    if (auto saved = manager_.save(*id); !saved) return base::fail(saved.error());
  }
  // Logged even when the counter did not move.
  manager_.log_.Warnf("W2V-174: signing counter resync: was=%d server_last=%d now=%d", previous,
                      serverLast, id->counter);
  return Resync{previous, id->counter};
}

base::Result<Identity> Manager::Get() {
  // The placeholder is always replaced by Load's result, and Locked's status is ignored because
  // the lambda always returns success.
  base::Result<Identity> out = base::fail("identity: not loaded");
  (void)Locked([&](Held& held) -> base::Status {
    out = held.Load();
    return {};
  });
  return out;
}

base::Status Manager::SetRegistration(const std::string& deviceID, const std::string& accountCode) {
  return Locked([&](Held& held) -> base::Status {
    auto id = held.Load();
    if (!id) return base::fail(id.error());
    id->device_id = deviceID;
    // The device id is assigned as given, but an empty account code leaves the stored one in
    // place.
    if (!accountCode.empty()) id->account_code = accountCode;
    log_.Infof("registered: device_id=%s account_code=%s", logx::Short(deviceID),
               id->account_code.empty() ? "none" : "present");
    return save(*id);
  });
}

base::Status Manager::ForgetRegistration() {
  return Locked([&](Held& held) -> base::Status {
    auto id = held.Load();
    if (!id) return base::fail(id.error());
    log_.Warnf(
        "W2V-174: forgetting device_id=%s (server does not know it) — keys and account "
        "code kept",
        logx::Short(id->device_id));
    id->device_id.clear();
    return save(*id);
  });
}

base::Status Manager::Reset(const std::string& reason) {
  // Does not load first, so the old keys, counter, device id and account code are all discarded
  // even if the stored file is unreadable; the reason only goes into the log.
  return Locked([&](Held&) -> base::Status {
    log_.Errorf("W2V-174: identity reset (%s) → new keys, new registration", reason);
    return save(Identity::generate());
  });
}

// The pointer is swapped whole on each store, so a reader gets either the old string or the new
// one.
std::string Manager::DeviceID() const { return *deviceID_.load(); }

}  // namespace orvane::identity
