#pragma once

// What orvanectl's exit status tells a script.
enum class ExitStatus {
  ok = 0,
  refused = 1,      // the service answered, and refused or failed; its text is on stderr
  usage = 2,        // the command line is wrong
  unreachable = 3,  // the service could not be reached
};
