#pragma once

#include "lab.h"
#include "service_sandbox.h"

namespace orvane::testing {

// A service in the lab's client namespace: the web host is its resolver,
// and the lab CA its trust store, as on a host that reaches the operator.
ServiceSandbox::Options LabClientOptions(const lab::Lab& lab);

}  // namespace orvane::testing
