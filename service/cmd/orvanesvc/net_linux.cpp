#include "cmd/orvanesvc/net_linux.h"

namespace orvane::svc {

void to_json(base::Json& j, const killSwitchStatus& s) {
  j = base::Json::object();
  j["blocking"] = s.blocking;
  j["holding"] = s.holding;
  j["tunnel"] = s.tunnel;
}

base::Status network::setKillSwitch(bool on) {
  if (!on) return {};
  return base::fail("kill switch: the firewall table is not available in this build");
}

}  // namespace orvane::svc
