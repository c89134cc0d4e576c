/*
 * Keeps one small record per network key in a JSON file and holds nothing in memory between calls:
 * every Get and every change re-reads the whole file. A change loads the file, edits one entry,
 * stamps it with the clock's whole seconds, trims the map to kMaxNetworks and writes it back
 * atomically with mode 0600. A failed write is ignored. The mutex only orders calls made through
 * the same Memory object.
 */
#include "ladder/memory.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/file.h"
#include "base/json.h"

namespace orvane::ladder {

namespace {

// One stored record: the remembered value plus the second it was last changed, which dropOldest
// sorts on.
struct entry {
  Remembered value;
  std::int64_t At = 0;
};

using entries = std::map<std::string, entry>;

// A missing, unreadable or invalid file is an empty memory; so is an entry
// that is not a record.
entries load(const std::filesystem::path& path) {
  entries out;
  auto text = base::ReadFile(path);
  if (!text) return out;
  auto json = base::parseJson(*text);
  if (!json || !json->is_object()) return out;
  // A record whose fields throw a JSON exception while being read is skipped, so the other records
  // still load.
  for (const auto& [key, value] : json->items()) {
    if (!value.is_object()) continue;
    try {
      entry e;
      base::readInteger(value, "port", e.value.Port);
      base::readOptional(value, "tls", e.value.TLS);
      base::readInteger(value, "at", e.At);
      out[key] = e;
    } catch (const nlohmann::json::exception&) {
      // One bad entry does not cost the others.
    }
  }
  return out;
}

std::string encode(const entries& all) {
  base::Json j = base::Json::object();
  for (const auto& [key, e] : all) {
    base::Json record = base::Json::object();
    // An empty value is left out of the record, so after Forget the record is just {"at":1001} and
    // not port 0 with tls false.
    base::putOmitEmpty(record, "port", e.value.Port);
    base::putOmitEmpty(record, "tls", e.value.TLS);
    record["at"] = e.At;
    j[key] = std::move(record);
  }
  return j.dump();
}

// The entry just changed is never the one dropped, even when the clock
// gives every entry the same second.
void dropOldest(entries& all, const std::string& keep) {
  // With 33 entries after a change, excess is 1, so the single oldest entry other than `keep` is
  // erased. std::ranges::sort is not stable, so when two entries share a second, either of them
  // may be dropped. Erasing from a std::map leaves the other collected iterators valid.
  if (all.size() <= Memory::kMaxNetworks) return;
  std::vector<entries::const_iterator> byAge;
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    if (it->first != keep) byAge.push_back(it);
  }
  std::ranges::sort(byAge, {}, [](auto it) { return it->second.At; });
  auto excess = all.size() - Memory::kMaxNetworks;
  for (std::size_t i = 0; i < excess; ++i) all.erase(byAge[i]);
}

}  // namespace

// An empty clock falls back to the system clock, so tests can pass a fixed time and callers can
// pass nothing.
Memory::Memory(std::filesystem::path path, Clock now)
    : path_(std::move(path)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {}

Remembered Memory::Get(const std::string& netKey) const {
  std::lock_guard lock(mu_);
  auto all = load(path_);
  auto it = all.find(netKey);
  return it == all.end() ? Remembered{} : it->second.value;
}

void Memory::RememberUDP(const std::string& netKey, int port) {
  change(netKey, [port](Remembered& r) {
    r.Port = port;
    r.TLS = false;
  });
}

void Memory::RememberTLS(const std::string& netKey) {
  change(netKey, [](Remembered& r) { r.TLS = true; });
}

void Memory::Forget(const std::string& netKey) {
  change(netKey, [](Remembered& r) { r = Remembered{}; });
}

void Memory::change(const std::string& netKey, const std::function<void(Remembered&)>& edit) {
  std::lock_guard lock(mu_);
  auto all = load(path_);
  // operator[] creates an empty record for a new key, so Forget on an unknown network still writes
  // an emptied record.
  auto& e = all[netKey];
  edit(e.value);
  // Whole seconds since the epoch; two changes within the same second get the same stamp.
  e.At = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  dropOldest(all, netKey);
  (void)base::WriteFileAtomic(path_, encode(all), 0600);
}

}  // namespace orvane::ladder
