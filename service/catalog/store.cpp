/*
 * Keeps the last accepted signed catalog envelope on disk with its entity tag and a rollback
 * floor, re-verifying whatever it reads back. Apply opens an envelope against the trust roots,
 * network ID, clock and floor, parses its payload, and only then writes the envelope and the
 * metadata. Load reads the envelope back with a floor of 0 and tolerates only an expiry refusal,
 * returning the catalog marked expired. Both take the one mutex, so the floor Apply reads and the
 * files it writes are not interleaved with another call.
 */
#include "catalog/store.h"

#include "base/file.h"
#include "base/json.h"
#include "contract/envelope.h"

namespace orvane::catalog {

namespace {

constexpr const char* kSealedFile = "catalog.sealed.json";
constexpr const char* kMetaFile = "catalog.meta.json";

// False for any error that is not a contract::CatalogError, such as a read or parse failure.
bool refusedAs(const base::Error& error, std::string_view reason) {
  const auto* refusal = error.as<contract::CatalogError>();
  return refusal != nullptr && refusal->Reason == reason;
}

}  // namespace

Store::Store(std::filesystem::path dir, std::string networkID, std::vector<base::Bytes> roots,
             logx::Logger log, Clock now)
    : dir_(std::move(dir)),
      networkID_(std::move(networkID)),
      roots_(std::move(roots)),
      log_(std::move(log)),
      now_(std::move(now)) {}

std::int64_t Store::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
}

Store::meta Store::readMeta() const {
  auto text = base::ReadFile(dir_ / kMetaFile);
  // A missing file, invalid JSON, a non-object or a field of the wrong type all yield an empty tag
  // and floor 0; the tests show a string "9" for last_seen counts as wrong.
  if (!text) return {};
  auto j = base::parseJson(*text);
  if (!j || !j->is_object()) return {};
  meta m;
  try {
    base::readOptional(*j, "etag", m.etag);
    base::readInteger(*j, "last_seen", m.lastSeen);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return m;
}

std::optional<Loaded> Store::Load() {
  std::lock_guard lock(mu_);
  auto sealed = base::ReadFile(dir_ / kSealedFile);
  if (!sealed) return std::nullopt;
  auto etag = readMeta().etag;

  auto now = nowSeconds();
  // A floor of 0 means a cached envelope is never refused as a rollback on load.
  auto opening = contract::OpenCatalog(*sealed, roots_, networkID_, now, 0);
  bool expired = opening.error && refusedAs(*opening.error, contract::reject::kExpired);
  // Expiry alone still goes on to parse the verified payload, so an expired catalog stays usable
  // for its API addresses; every other refusal drops it and leaves the file in place.
  if (opening.error && !expired) {
    log_.Warnf("cached catalog does not verify (%s) → ignoring it", opening.error->text());
    return std::nullopt;
  }
  auto catalog = Parse(opening.verified->Payload);
  if (!catalog) {
    log_.Warnf("cached catalog does not parse (%s) → ignoring it", catalog.error().text());
    return std::nullopt;
  }
  if (expired) {
    log_.Warnf("cached catalog v%d expired %ds ago → usable for API addresses only",
               catalog->Version, opening.verified->Head.ExpiredFor(now));
  }
  return Loaded{.Catalog = std::move(*catalog), .ETag = std::move(etag), .Expired = expired};
}

base::Result<Catalog> Store::Apply(std::string_view envelope, const std::string& etag) {
  std::lock_guard lock(mu_);
  // The floor admits the same version again; only a lower one is refused.
  auto floor = readMeta().lastSeen;
  auto now = nowSeconds();
  auto opening = contract::OpenCatalog(envelope, roots_, networkID_, now, floor);
  if (opening.error) {
    // A rollback is an expected answer, logged at info and returned as NotNewer instead of the
    // CatalogError.
    if (refusedAs(*opening.error, contract::reject::kRollback)) {
      log_.Infof("response not applied: %s", opening.error->text());
      return base::fail(base::Error::of(NotNewer{}, "catalog: not newer than the cached one"));
    }
    // A fresh catalog that has already expired is refused here too.
    log_.Errorf("W2V-174: catalog rejected: %s", opening.error->text());
    return base::fail(*opening.error);
  }
  auto catalog = Parse(opening.verified->Payload);
  // A payload that does not parse returns its parse error before anything is written.
  if (!catalog) return catalog;

  // The envelope is written before the metadata, so the floor and tag only change once the new
  // envelope is in place; both files are owner-only.
  if (auto written = base::WriteFileAtomic(dir_ / kSealedFile, envelope, 0600); !written) {
    return base::fail(written.error());
  }
  base::Json meta = {{"etag", etag}, {"last_seen", catalog->Version}};
  if (auto written = base::WriteFileAtomic(dir_ / kMetaFile, base::dumpCompact(meta), 0600);
      !written) {
    return base::fail(written.error());
  }
  log_.Infof("catalog v%d applied: %d nodes, expires in %dh, etag=%s", catalog->Version,
             catalog->Nodes.size(), (catalog->ExpiresAt - now) / 3600, logx::OneLine(etag));
  return catalog;
}

}  // namespace orvane::catalog
