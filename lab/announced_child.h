#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// Lab programs run by tests (the API, a bridge endpoint) print one JSON
// object on stdout once they serve; tests start them through this and wait
// for that line. Compiled into tests only.
namespace orvane::lab {

struct AnnouncedChild {
  pid_t Pid = -1;
  base::Json Announcement;  // an object
};

// Starts argv (argv[0] a full path, no shell) and waits for its first line.
// A child that ends or prints anything but a JSON object is stopped, and the
// error quotes what it printed.
base::Result<AnnouncedChild> StartAnnounced(std::vector<std::string> argv);

}  // namespace orvane::lab
