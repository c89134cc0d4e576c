/*
 * Decodes the catalog payload through one from_json overload per struct, each calling the others
 * for nested objects, and derives the app's summaries: Countries groups nodes by upper-cased code,
 * and Chains lists the country pairs of usable multihop pairs. Parse gives every decode failure
 * one fixed prefix.
 */
#include "catalog/catalog.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "catalog/lookup.h"

namespace orvane::catalog {


// Decoders for the payload document; unknown keys are ignored and missing
// ones keep their empty value.

void from_json(const base::Json& j, EntryPoint& e) {
  base::requireObject(j, "entry point");
  base::readOptional(j, "address", e.Address);
  base::readInteger(j, "port", e.Port);
  base::readOptional(j, "path", e.Path);
  base::readOptional(j, "transport", e.Transport);
}

void from_json(const base::Json& j, TLSEntry& t) {
  base::requireObject(j, "tls");
  base::readOptional(j, "address", t.Address);
  base::readInteger(j, "port", t.Port);
  base::readOptional(j, "sha256", t.SHA256);
}

void from_json(const base::Json& j, Node& n) {
  base::requireObject(j, "node");
  base::readOptional(j, "id", n.ID);
  base::readOptional(j, "public_key", n.PublicKey);
  base::readOptional(j, "country_iso", n.CountryISO);
  base::readOptional(j, "city", n.City);
  // weight is read into a temporary because Node::Weight is optional; a null or absent weight
  // leaves it empty, which EffectiveWeight reads as 100.
  if (auto it = j.find("weight"); it != j.end() && !it->is_null()) {
    std::int64_t weight = 0;
    base::readInteger(j, "weight", weight);
    n.Weight = weight;
  }
  base::readOptional(j, "tier", n.Tier);
  base::readOptional(j, "tags", n.Tags);
  base::readOptional(j, "entry_points", n.EntryPoints);
  // A null tls stays nullopt instead of failing the object check in the TLSEntry decoder.
  if (auto it = j.find("tls"); it != j.end() && !it->is_null()) n.TLS = it->get<TLSEntry>();
}

void from_json(const base::Json& j, MultihopPair& p) {
  base::requireObject(j, "multihop pair");
  base::readOptional(j, "entry_node", p.EntryNode);
  base::readOptional(j, "exit_node", p.ExitNode);
  base::readInteger(j, "entry_port", p.EntryPort);
}

void from_json(const base::Json& j, APIEndpoints& a) {
  base::requireObject(j, "api");
  base::readOptional(j, "base_urls", a.BaseURLs);
  base::readOptional(j, "addresses", a.Addresses);
}

void from_json(const base::Json& j, LadderPolicy& l) {
  base::requireObject(j, "ladder");
  base::readInteger(j, "failures_per_entry", l.FailuresPerEntry);
  base::readInteger(j, "entries_before_fallback", l.EntriesBeforeFallback);
  // Left unset when absent or null, so RefreshBeforeTerminal can default to true.
  if (auto it = j.find("refresh_catalog_before_terminal"); it != j.end() && !it->is_null()) {
    l.RefreshCatalogBeforeTerminal = it->get<bool>();
  }
}

void from_json(const base::Json& j, ProbePolicy& p) {
  base::requireObject(j, "probe");
  base::readOptional(j, "window_sec", p.WindowSec);
}

void from_json(const base::Json& j, PathPolicy& p) {
  base::requireObject(j, "path_policy");
  base::readOptional(j, "ladder", p.Ladder);
  base::readOptional(j, "probe", p.Probe);
}

void from_json(const base::Json& j, Catalog& c) {
  base::requireObject(j, "catalog");
  base::readOptional(j, "fmt", c.Fmt);
  base::readOptional(j, "network_id", c.NetworkID);
  base::readInteger(j, "version", c.Version);
  base::readInteger(j, "issued_at", c.IssuedAt);
  base::readInteger(j, "expires_at", c.ExpiresAt);
  base::readOptional(j, "api", c.API);
  base::readInteger(j, "persistent_keepalive_sec", c.PersistentKeepaliveSec);
  base::readOptional(j, "path_policy", c.PathPolicy);
  base::readOptional(j, "nodes", c.Nodes);
  // Copied as given, an explicit null included; an absent key leaves the default null value.
  if (auto it = j.find("awg_params"); it != j.end()) c.AWGParams = *it;
  base::readOptional(j, "multihop_pairs", c.MultihopPairs);
}

base::Result<Catalog> Parse(std::string_view payload) {
  auto catalog = base::decodeText<Catalog>(payload);
  // Every failure, from bad syntax to a wrong type, gets the same prefix before the decoder's own
  // text.
  if (!catalog) return base::fail("catalog: payload does not decode: " + catalog.error().text());
  return catalog;
}

std::string EntryPoint::PathKind() const { return Path.empty() ? "wg" : Path; }

// 2001:db8::1 with port 51820 gives 2001:db8::1:51820.
std::string EntryPoint::HostPort() const { return Address + ":" + std::to_string(Port); }

std::string TLSEntry::HostPort() const { return Address + ":" + std::to_string(Port); }

std::int64_t Node::EffectiveWeight() const { return Weight.value_or(100); }

bool Node::IsChain() const { return !Via.empty(); }

std::string Node::Key() const { return IsChain() ? ID + "@" + Via : ID; }

bool Node::Leaving() const { return std::ranges::find(Tags, "leave") != Tags.end(); }

bool PathPolicy::RefreshBeforeTerminal() const {
  return Ladder.RefreshCatalogBeforeTerminal.value_or(true);
}

std::vector<Country> Catalog::Countries() const {
  std::map<std::string, Country> byCode;
  for (const auto& node : Nodes) {
    // Codes are compared upper-cased, so de, DE and De count as one country; a blank code leaves
    // the node out of every country.
    auto code = upper(node.CountryISO);
    if (code.empty()) continue;
    auto& country = byCode[code];
    country.ISO = code;
    country.Nodes++;
    // Only the tier paid marks paid; any other tier, an empty one included, counts as free.
    if (node.Tier == "paid") {
      country.HasPaid = true;
    } else {
      country.HasFree = true;
    }
    // Cities are kept once each by a linear search and sorted below; a node with no city adds
    // nothing.
    if (!node.City.empty() &&
        std::ranges::find(country.Cities, node.City) == country.Cities.end()) {
      country.Cities.push_back(node.City);
    }
  }
  std::vector<Country> countries;
  countries.reserve(byCode.size());
  // std::map already yields the countries in ascending code order.
  for (auto& [code, country] : byCode) {
    std::ranges::sort(country.Cities);
    countries.push_back(std::move(country));
  }
  return countries;
}

std::vector<Chain> Catalog::Chains() const {
  std::vector<Chain> chains;
  for (const auto& pair : MultihopPairs) {
    auto ends = chainEnds(*this, pair);
    // A pair whose ends are unknown, whose port is not positive or whose entry has no WireGuard
    // entry point offers no chain; the exit needs no such entry point.
    if (!ends || !hasWireGuardEntry(*ends->entry)) continue;
    Chain chain{.Entry = upper(ends->entry->CountryISO), .Exit = upper(ends->exit->CountryISO)};
    // Several pairs can join the same two countries; each pair of codes is kept once.
    if (std::ranges::find(chains, chain) == chains.end()) chains.push_back(std::move(chain));
  }
  std::ranges::sort(chains, {}, [](const Chain& c) { return std::tie(c.Entry, c.Exit); });
  return chains;
}

void to_json(base::Json& j, const Country& c) {
  j = base::Json{{"iso", c.ISO}, {"has_free", c.HasFree}, {"has_paid", c.HasPaid}};
  j["cities"] = c.Cities.empty() ? base::Json(nullptr) : base::Json(c.Cities);
  j["nodes"] = c.Nodes;
}

void to_json(base::Json& j, const Chain& c) {
  j = base::Json{{"entry", c.Entry}, {"exit", c.Exit}};
}

}  // namespace orvane::catalog
