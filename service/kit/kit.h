#pragma once

#include <string>
#include <vector>

#include "base/encoding.h"

// The connection kit and the build's identity, fixed when the service is
// built; the service has no configuration file.
namespace orvane::kit {

std::string NetworkID();
std::string APIBase();
// Ed25519 public keys, standard base64.
std::vector<std::string> TrustRoots();
std::string Version();
std::string BuildID();

// The build carries the kit when the network id, the API base URL and the
// trust roots are all present.
bool Carried();

// The 64-byte Ed25519 private key (seed then public key) that signs device
// registrations, assembled at run time from the seed shares the build
// carries; empty when the build carries none or they are malformed.
base::Bytes TenantKey();

}  // namespace orvane::kit
