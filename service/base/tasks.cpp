/*
 * Builds a per-thread report from /proc/self/task, reading the first line of each thread's stat,
 * comm and wchan files plus its kernel stack, and stops once limit bytes are reached.
 */
#include "base/tasks.h"

#include <filesystem>

#include "base/file.h"

namespace orvane::base {

namespace {

std::string firstLine(const std::filesystem::path& path) {
  auto text = ReadFile(path);
  // An unreadable file shows as ?, so the thread still gets its line.
  if (!text) return "?";
  auto end = text->find('\n');
  return end == std::string::npos ? *text : text->substr(0, end);
}

}  // namespace

std::string DumpTasks(std::size_t limit) {
  std::string out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const auto& dir = task.path();
    auto stat = firstLine(dir / "stat");
    // The state letter follows the parenthesised name in the stat line.
    auto close = stat.rfind(')');
    // For a stat line "12 (a) b) S 1" the last ')' is the one before " S", so close + 2 points at
    // S even when the name holds ')'.
    auto state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
    out += "task " + dir.filename().string() + " (" + firstLine(dir / "comm") + ") state=" + state +
           " wchan=" + firstLine(dir / "wchan") + "\n";
    if (auto stack = ReadFile(dir / "stack"); stack && !stack->empty()) out += *stack;
    if (out.size() >= limit) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace orvane::base
