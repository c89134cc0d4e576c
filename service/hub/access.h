#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace orvane::hub {

// The grant for the TLS bridge.
struct TLSGrant {
  std::string token;
  std::int64_t expires_at = 0;
};

// The answer of "/v1/access".
struct Access {
  std::string tunnel_public_key;
  std::string tunnel_ip;
  std::vector<std::string> dns;
  std::int64_t tariff_class = 0;
  std::int64_t expires_at = 0;      // Unix seconds
  std::int64_t ready_deadline = 0;  // Unix seconds
  std::string stealth;
  std::optional<TLSGrant> tls;
  std::int64_t fetched_at = 0;  // set by the service when the answer arrived
};

// Every number is read strictly: a fraction, a float, a text or a value
// beyond 64 bits makes the grant undecodable.
void to_json(base::Json& j, const TLSGrant& g);
void from_json(const base::Json& j, TLSGrant& g);
void to_json(base::Json& j, const Access& a);
void from_json(const base::Json& j, Access& a);

}  // namespace orvane::hub
