/*
 * Helpers for the catalog summaries: ASCII upper-casing and trimming of country codes, a WireGuard
 * entry test, and resolving a multihop pair to its two nodes by linear search.
 */
#include "catalog/lookup.h"

#include <algorithm>

namespace orvane::catalog {

namespace {

const Node* nodeByID(const Catalog& catalog, std::string_view id) {
  auto it = std::ranges::find(catalog.Nodes, id, &Node::ID);
  return it == catalog.Nodes.end() ? nullptr : &*it;
}

}  // namespace

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Only a to z change, so other bytes pass through and the result does not depend on the
    // locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string wantedCode(std::string_view country) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = country.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  auto last = country.find_last_not_of(kSpace);
  // " de\n" gives first 1 and last 2, so "de" becomes DE; an empty or all-space string gives an
  // empty code.
  return upper(country.substr(first, last - first + 1));
}

bool hasWireGuardEntry(const Node& node) {
  return std::ranges::any_of(node.EntryPoints,
                             [](const EntryPoint& e) { return e.PathKind() == "wg"; });
}

std::optional<ChainEnds> chainEnds(const Catalog& catalog, const MultihopPair& pair) {
  const Node* entry = nodeByID(catalog, pair.EntryNode);
  const Node* exit = nodeByID(catalog, pair.ExitNode);
  if (entry == nullptr || exit == nullptr || pair.EntryPort <= 0) return std::nullopt;
  return ChainEnds{.entry = entry, .exit = exit};
}

}  // namespace orvane::catalog
