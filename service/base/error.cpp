/*
 * Builds wrapped and errno-based errors; wrap stores a shared copy of the inner error, so the
 * cause chain stays valid after the original is gone.
 */
#include "base/error.h"

#include <cstring>

namespace orvane::base {

Error Error::wrap(std::string_view context) const {
  Error outer(std::string(context) + ": " + message_);
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

Error systemError(std::string_view what, int errnum) {
  return Error(std::string(what) + ": " + std::strerror(errnum));
}

}  // namespace orvane::base
