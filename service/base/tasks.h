#pragma once

#include <cstddef>
#include <string>

namespace orvane::base {

// A description of every thread of this process for a stuck-operation
// report: name, scheduler state, the kernel function it waits in and, where
// the kernel shows it, its kernel stack. Cut to `limit` bytes.
std::string DumpTasks(std::size_t limit);

}  // namespace orvane::base
