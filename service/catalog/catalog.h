#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// The node catalog: the payload of the signed envelope, read only after the
// envelope has been opened. Nothing here does input or output.
namespace orvane::catalog {

struct EntryPoint {
  std::string Address;  // host or IP
  int Port = 0;
  std::string Path;  // the path kind; empty means "wg"
  std::string Transport;

  std::string PathKind() const;
  // address:port; IPv6 addresses get no brackets.
  std::string HostPort() const;
};

struct TLSEntry {
  std::string Address;
  int Port = 0;
  std::string SHA256;  // pin of the bridge's certificate

  std::string HostPort() const;
};

struct Node {
  std::string ID;
  std::string PublicKey;  // WireGuard, base64
  std::string CountryISO;
  std::string City;
  std::optional<std::int64_t> Weight;  // none means 100
  std::string Tier;
  std::vector<std::string> Tags;
  std::vector<EntryPoint> EntryPoints;
  std::optional<TLSEntry> TLS;

  // Only in memory: set when this value stands for a two-hop chain through
  // the entry node `Via`, which forwards its port `ViaPort` to this node.
  std::string Via;
  int ViaPort = 0;

  std::int64_t EffectiveWeight() const;
  bool IsChain() const;
  // The id, or for a chain "<exit id>@<entry id>"; tried and excluded sets
  // hold keys.
  std::string Key() const;
  // Tagged "leave": the node is being retired.
  bool Leaving() const;
};

struct MultihopPair {
  std::string EntryNode;
  std::string ExitNode;
  int EntryPort = 0;
};

struct APIEndpoints {
  std::vector<std::string> BaseURLs;
  std::vector<std::string> Addresses;  // host:port
};

struct LadderPolicy {
  std::int64_t FailuresPerEntry = 0;
  std::int64_t EntriesBeforeFallback = 0;
  std::optional<bool> RefreshCatalogBeforeTerminal;
};

struct ProbePolicy {
  double WindowSec = 0;  // how long to wait for the first handshake; 6 s when 0 or less
};

struct PathPolicy {
  LadderPolicy Ladder;
  ProbePolicy Probe;

  // Whether a connect refreshes the catalog once more before giving up;
  // true unless the catalog says otherwise.
  bool RefreshBeforeTerminal() const;
};

// A country as the app lists it.
struct Country {
  std::string ISO;  // upper case
  bool HasFree = false;
  bool HasPaid = false;
  std::vector<std::string> Cities;  // ascending; written as null when empty
  std::int64_t Nodes = 0;

  bool operator==(const Country&) const = default;
};

// A two-hop combination the app can offer: entry and exit country codes.
struct Chain {
  std::string Entry;
  std::string Exit;

  bool operator==(const Chain&) const = default;
};

// Uniform in [0, n) for n > 0.
using Rand = std::function<int(int)>;

// The errors of the ordering, found with err.as<...>().
struct NoNode {};   // "catalog: no node in this country"
struct NoChain {};  // "catalog: no chain between these countries"

struct Catalog {
  std::string Fmt;
  std::string NetworkID;
  std::int64_t Version = 0;
  std::int64_t IssuedAt = 0;
  std::int64_t ExpiresAt = 0;
  APIEndpoints API;
  std::int64_t PersistentKeepaliveSec = 0;
  catalog::PathPolicy PathPolicy;
  std::vector<Node> Nodes;
  base::Json AWGParams;  // kept as given and not read; null when absent
  std::vector<MultihopPair> MultihopPairs;

  // Every country with at least one node, by code.
  std::vector<Country> Countries() const;
  // Every distinct pair of countries a permitted chain joins, sorted.
  std::vector<Chain> Chains() const;

  // The candidates of a country (blank: every country) in the order to try
  // them: a shuffle in which heavier nodes tend to come first. `exclude`
  // holds node ids.
  base::Result<std::vector<Node>> Order(std::string_view country,
                                        const std::set<std::string>& exclude, bool skipLeaving,
                                        const Rand& rand) const;
  // The same for two-hop chains; each result is the exit node reached
  // through its entry node. `exclude` holds chain keys ("exit@entry").
  base::Result<std::vector<Node>> ChainOrder(std::string_view entryCountry,
                                             std::string_view exitCountry,
                                             const std::set<std::string>& exclude, bool skipLeaving,
                                             const Rand& rand) const;
};

// The catalog in a verified payload.
base::Result<Catalog> Parse(std::string_view payload);

void to_json(base::Json& j, const Country& c);
void to_json(base::Json& j, const Chain& c);

}  // namespace orvane::catalog
