#pragma once

#include "base/error.h"
#include "cmd/orvanesvc/host_programs.h"
#include "logx/logx.h"

namespace orvane::svc {

// The kill switch's firewall table "inet orvane" as the kernel holds it:
// everything leaving the host drops except what goes through the tunnel,
// loopback, the service's own marked sockets, replies of established
// connections, DHCP and IPv6 neighbour discovery. Incoming traffic is not
// filtered. This class only talks to nft; who may change the table and when
// is network control's business.
class killSwitchTable {
 public:
  explicit killSwitchTable(const hostPrograms& programs) : programs_(programs) {}

  // Installs the table, replacing one that is there, in one nft transaction
  // that keeps the dropping output chain in place throughout, so replacing
  // never opens a gap. On an error the firewall is as it was.
  base::Status install() const;
  // Deletes the table; a failure (there was none) is only logged.
  void remove() const;
  // Whether the table is there now.
  bool installed() const;

 private:
  const hostPrograms& programs_;
};

}  // namespace orvane::svc
