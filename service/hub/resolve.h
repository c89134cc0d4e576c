#pragma once

#include <netdb.h>

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace orvane::hub {

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// The TCP addresses of `host` and the numeric `port` from the system's
// resolver, waited for only until `deadline`, the context's deadline or its
// cancellation: a resolver that never answers costs the caller no more than
// its own limit. A literal address is read at once. A name is looked up on a
// thread of its own; a lookup given up on is kept, and joined once the
// resolver lets it go, with at most a few such lookups at a time.
base::Result<AddressList> Resolve(const base::Context& ctx, const std::string& host,
                                  const std::string& port,
                                  base::Context::Clock::time_point deadline);

}  // namespace orvane::hub
