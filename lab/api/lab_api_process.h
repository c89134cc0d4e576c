#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// Tests start the lab's control-plane API (lab_api.py) as a child process
// with this, switch its faults and read what it received.
namespace orvane::lab {

struct LabAPIOptions {
  // Loopback addresses the API listens on, all on one port.
  std::vector<std::string> Listen = {"127.0.0.1"};
  // Written into the served catalog's api.addresses.
  std::vector<std::string> CatalogAddresses;
};

class LabAPI {
 public:
  // Needs LAB_SEAL in the environment (the sealing tool).
  static base::Result<std::unique_ptr<LabAPI>> Start(const LabAPIOptions& options = {});
  ~LabAPI();
  LabAPI(const LabAPI&) = delete;
  LabAPI& operator=(const LabAPI&) = delete;

  int Port() const { return port_; }
  // Merges the switches into the API's faults (see lab_api.py).
  base::Status SetFaults(const base::Json& faults);
  base::Status ResetFaults();
  // {"requests": [...], "telemetry": [...], "devices": {...}, "grants": {...}}
  base::Result<base::Json> State();

  // The lab CA that signed the API's certificate for api.orvane.test.
  static std::string CAFile();

 private:
  LabAPI(pid_t pid, int port, int adminPort) : pid_(pid), port_(port), adminPort_(adminPort) {}
  base::Result<std::string> admin(const std::string& method, const std::string& path,
                                  const std::string& body);

  pid_t pid_;
  int port_;
  int adminPort_;
};

}  // namespace orvane::lab
