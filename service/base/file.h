#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace orvane::base {

// Replaces `path` whole: the bytes go to a temporary file of their own in the
// same directory (so concurrent writers never share one), are synced, and the
// temporary is renamed over the path. Missing directories are created 0700.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                       mode_t mode = 0600);

// The whole file; an error of kind NotFound when it does not exist.
Result<std::string> ReadFile(const std::filesystem::path& path);

struct NotFound {};

// Creates the directory and its missing parents; new ones get `mode`.
Status MakeDirs(const std::filesystem::path& dir, mode_t mode);

}  // namespace orvane::base
