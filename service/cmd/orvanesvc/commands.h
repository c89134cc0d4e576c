#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace orvane::svc {

class host;

// One command of the control socket.
struct command {
  // Whether every local user may make this call with these arguments; the
  // others need a caller who may change things.
  bool (*reading)(const base::Json& args);
  // The result, none for commands without a value, or the error to reply.
  base::Result<std::optional<base::Json>> (*run)(host& h, const base::Json& args);
};

// The command of that exact name, or nullptr.
const command* findCommand(const std::string& name);

}  // namespace orvane::svc
