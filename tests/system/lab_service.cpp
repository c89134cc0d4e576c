/*
 * Registers one lab for the whole test program and gives the suites that lab and client sandbox
 * options built from it.
 */
#include "lab_service.h"

#include "lab_client.h"

namespace orvane::testing {

namespace {
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("mgsvc"));
}  // namespace

lab::Lab& TheLab() { return lab::LabEnvironment::Get(); }

ServiceSandbox::Options LabClientOptions() { return LabClientOptions(TheLab()); }

}  // namespace orvane::testing
