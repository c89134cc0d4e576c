#include "lab_service.h"

namespace orvane::testing {

namespace {
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new lab::LabEnvironment("mgsvc"));
}  // namespace

lab::Lab& TheLab() { return lab::LabEnvironment::Get(); }

ServiceSandbox::Options LabClientOptions() {
  ServiceSandbox::Options options;
  options.netns = TheLab().client().netns;
  options.hosts = "127.0.0.1 localhost\n";
  options.resolvConf = "nameserver " + TheLab().web().ipv4 + "\n";
  options.trustedCAFile = LAB_CA_PATH;
  return options;
}

}  // namespace orvane::testing
