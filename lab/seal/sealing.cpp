/*
 * Runs the sealing tool named by LAB_SEAL through base::Run. Seal passes the caller's flags and
 * hands over the payload. SealingRoot asks for --print-root, strips trailing newlines and
 * base64-decodes the key. An unset or empty LAB_SEAL fails both before anything runs.
 */
#include "seal/sealing.h"

#include <cstdlib>

#include "base/run.h"

namespace orvane::lab {

namespace {

base::Result<std::string> tool() {
  const char* path = std::getenv("LAB_SEAL");
  if (path == nullptr || *path == '\0') return base::fail("LAB_SEAL names no sealing tool");
  return std::string(path);
}

}  // namespace

base::Result<std::string> Seal(std::string_view payload, const std::vector<std::string>& flags) {
  auto program = tool();
  if (!program) return program;
  return base::Run(*program, flags, payload);
}

base::Result<base::Bytes> SealingRoot() {
  auto program = tool();
  if (!program) return std::unexpected(program.error());
  auto text = base::Run(*program, {"--print-root"});
  if (!text) return std::unexpected(text.error());
  while (!text->empty() && text->back() == '\n') text->pop_back();
  return base::Base64Decode(*text);
}

}  // namespace orvane::lab
