#pragma once

#include "lab.h"
#include "service_sandbox.h"

// The service on the lab's network, for the suites of
// service_lab_system_test: one lab for the whole program (brought up before
// its first test), and a sandbox of their own for each test in the lab's
// client namespace.
namespace orvane::testing {

lab::Lab& TheLab();

// A service in the lab's client namespace: the web host is its resolver,
// and the lab CA its trust store, as on a host that reaches the operator.
ServiceSandbox::Options LabClientOptions();

}  // namespace orvane::testing
