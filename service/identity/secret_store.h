#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace orvane::identity {

// Where the device identity lives. Load fails with "identity: nothing
// stored" (kind NothingStored) when nothing was ever saved.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual base::Result<std::string> Load() const = 0;
  virtual base::Status Save(const std::string& bytes) = 0;
};

struct NothingStored {};

// A SecretStore on one file, replaced atomically with mode 0600.
class FileStore : public SecretStore {
 public:
  explicit FileStore(std::filesystem::path path) : Path(std::move(path)) {}
  base::Result<std::string> Load() const override;
  base::Status Save(const std::string& bytes) override;

  const std::filesystem::path Path;
};

}  // namespace orvane::identity
