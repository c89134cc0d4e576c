#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::base {

// A host program that ran and exited with a status other than 0; the error
// text carries the command line, the status and the program's output.
struct ExitFailure {
  int status = 0;  // exit status, or 128 + signal number
  std::string output;
};

// Runs `program` (looked up on PATH) with `args` as its argument list, never
// through a shell, feeding it `input` on standard input. Returns the combined
// standard output and error when it exits with status 0.
Result<std::string> Run(const std::string& program, const std::vector<std::string>& args,
                        std::string_view input = {});

}  // namespace orvane::base
