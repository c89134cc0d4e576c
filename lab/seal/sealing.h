#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"

// Test access to the lab sealing tool, found through the environment
// variable LAB_SEAL that the test's registration sets.
namespace orvane::lab {

// The envelope the tool makes of `payload` with `flags` (as the tool takes
// them, e.g. {"--version", "7"}).
base::Result<std::string> Seal(std::string_view payload,
                               const std::vector<std::string>& flags = {});

// The public key of the trust root the tool attests with by default.
base::Result<base::Bytes> SealingRoot();

}  // namespace orvane::lab
