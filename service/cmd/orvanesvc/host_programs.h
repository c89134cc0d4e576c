#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logx/logx.h"

namespace orvane::svc {

// How network control runs ip, sysctl, resolvectl and resolvconf: argument
// lists only, never a shell, and output trimmed so that it reads well inside
// an error or a log line.
class hostPrograms {
 public:
  explicit hostPrograms(logx::Logger log) : log_(std::move(log)) {}

  // The program's combined output, trimmed. A failure reads
  // "<program> <args>: <cause>: <output>" and keeps base::ExitFailure.
  base::Result<std::string> run(const std::string& program, const std::vector<std::string>& args,
                                std::string_view input = {}) const;
  // For undo steps, which go on whatever happens: a failure is only logged.
  void tryRun(const std::string& program, const std::vector<std::string>& args) const;

  // Whether an executable of that name is on the search path.
  static bool onSearchPath(std::string_view program);

 private:
  logx::Logger log_;
};

}  // namespace orvane::svc
