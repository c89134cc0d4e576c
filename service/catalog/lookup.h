#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog.h"

// Lookups shared by the summaries and the ordering; not part of the API.
namespace orvane::catalog {

// ASCII upper case, as country codes are compared.
std::string upper(std::string_view text);
// A requested country code: surrounding white space dropped, upper case.
std::string wantedCode(std::string_view country);

// The node has an entry point a WireGuard handshake can reach directly.
bool hasWireGuardEntry(const Node& node);

struct ChainEnds {
  const Node* entry;
  const Node* exit;
};

// The nodes a multihop pair joins (the first of each id), or none when one
// is missing or the pair names no forwarding port.
std::optional<ChainEnds> chainEnds(const Catalog& catalog, const MultihopPair& pair);

}  // namespace orvane::catalog
