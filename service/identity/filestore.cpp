/*
 * Keeps the identity bytes in one file: a missing file reads as NothingStored, and a save replaces
 * the file atomically with owner-only mode.
 */
#include "base/file.h"
#include "identity/secret_store.h"

namespace orvane::identity {

base::Result<std::string> FileStore::Load() const {
  auto bytes = base::ReadFile(Path);
  if (!bytes && bytes.error().as<base::NotFound>()) {
    return base::fail(base::Error::of(NothingStored{}, "identity: nothing stored"));
  }
  // Any other read error passes through unchanged, as do the bytes read.
  return bytes;
}

base::Status FileStore::Save(const std::string& bytes) {
  return base::WriteFileAtomic(Path, bytes, 0600);
}

}  // namespace orvane::identity
