/*
 * Fills sandbox options so a service runs in the lab's client namespace, resolves names through
 * the web host and trusts the lab CA.
 */
#include "lab_client.h"

namespace orvane::testing {

ServiceSandbox::Options LabClientOptions(const lab::Lab& lab) {
  ServiceSandbox::Options options;
  options.netns = lab.client().netns;
  options.hosts = "127.0.0.1 localhost\n";
  options.resolvConf = "nameserver " + lab.web().ipv4 + "\n";
  options.trustedCAFile = LAB_CA_PATH;
  return options;
}

}  // namespace orvane::testing
