#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "catalog/catalog.h"
#include "logx/logx.h"

namespace orvane::catalog {

// Apply's answer to an envelope whose version is below the rollback floor:
// "catalog: not newer than the cached one".
struct NotNewer {};

// What Load found on disk.
struct Loaded {
  catalog::Catalog Catalog;
  std::string ETag;
  // Past its expiry: good for the API's addresses, never for connecting.
  bool Expired = false;
};

// The last accepted catalog on disk, so that the service can connect and
// reach the API after a restart, and the API can answer a conditional fetch
// with "not modified". It keeps the envelope exactly as received
// ("catalog.sealed.json") and the entity tag with the highest version
// applied, the rollback floor ("catalog.meta.json"). Whatever it reads back
// is verified again.
class Store {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `roots` are the trust roots' Ed25519 public keys.
  Store(std::filesystem::path dir, std::string networkID, std::vector<base::Bytes> roots,
        logx::Logger log, Clock now = std::chrono::system_clock::now);

  // The cached catalog, also when it has expired; none when there is none
  // or it does not verify (it is then left on disk for the next Apply).
  std::optional<Loaded> Load();

  // Verifies the envelope against the roots, the network, the clock and the
  // rollback floor, and stores it with its entity tag. A version below the
  // floor is NotNewer; any other refusal is the contract::CatalogError;
  // nothing is written in either case.
  base::Result<catalog::Catalog> Apply(std::string_view envelope, const std::string& etag);

 private:
  struct meta {
    std::string etag;
    std::int64_t lastSeen = 0;
  };
  // Empty and 0 when the file is missing or does not decode.
  meta readMeta() const;
  std::int64_t nowSeconds() const;

  const std::filesystem::path dir_;
  const std::string networkID_;
  const std::vector<base::Bytes> roots_;
  const logx::Logger log_;
  const Clock now_;

  // Serializes Load and Apply, so that the floor one Apply reads and the two
  // files it writes never interleave with another's.
  std::mutex mu_;
};

}  // namespace orvane::catalog
