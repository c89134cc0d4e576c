#pragma once

#include <vector>

#include "catalog/catalog.h"

namespace orvane::catalog {

// A weighted random permutation without replacement: every node once, each
// draw picking a node with a chance in proportion to its weight (its
// EffectiveWeight, at least 1), so heavier nodes tend to come first.
std::vector<Node> weightedShuffle(std::vector<Node> nodes, const Rand& rand);

}  // namespace orvane::catalog
