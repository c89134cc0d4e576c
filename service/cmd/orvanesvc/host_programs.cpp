/*
 * Runs external programs through base::Run with argument vectors and shapes what comes back.
 * Success yields the trimmed output. A non-zero exit yields an error text naming the command, its
 * exit status and its trimmed output, while keeping the ExitFailure for callers to inspect. tryRun
 * wraps run for undo steps and only logs failures, at debug level, and onSearchPath looks an
 * executable up through PATH.
 */
#include "cmd/orvanesvc/host_programs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/run.h"

namespace orvane::svc {

namespace {

// Text that is entirely whitespace comes back as an empty string.
std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

base::Result<std::string> hostPrograms::run(const std::string& program,
                                            const std::vector<std::string>& args,
                                            std::string_view input) const {
  auto output = base::Run(program, args, input);
  if (output) return trimmed(*output);
  const auto* exit = output.error().as<base::ExitFailure>();
  // Any error other than an exit failure is passed on unchanged.
  if (exit == nullptr) return base::fail(output.error());
  // For example: "sh -c echo '  busy  '; exit 3: exit status 3: busy".
  auto text = fmt::format("{} {}: exit status {}: {}", program, fmt::join(args, " "), exit->status,
                          trimmed(exit->output));
  return base::fail(base::Error::of(*exit, std::move(text)));
}

void hostPrograms::tryRun(const std::string& program, const std::vector<std::string>& args) const {
  if (auto done = run(program, args); !done)
    log_.Debugf("W2V-188: teardown: %s", done.error().text());
}

// Empty names, names containing a slash and an unset PATH all give false. Empty PATH entries are
// skipped rather than read as the current directory.
bool hostPrograms::onSearchPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || program.empty() || program.find('/') != std::string_view::npos)
    return false;
  std::string_view dirs(path);
  while (true) {
    auto colon = dirs.find(':');
    auto dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / program;
      std::error_code ec;
      // The candidate must be a regular file that this process may execute according to access().
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return true;
    }
    // The last PATH segment has no colon after it, so the loop ends there.
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace orvane::svc
