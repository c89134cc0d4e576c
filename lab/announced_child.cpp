/*
 * Starts a program by fork and execv with its stdout on a close-on-exec pipe, then reads that pipe
 * byte by byte up to the first newline or end of stream. The child is accepted only if that line
 * parses as a JSON object, returning its pid and the object. Otherwise it is sent SIGTERM and
 * reaped, and the error quotes the line.
 */
#include "announced_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::lab {

base::Result<AnnouncedChild> StartAnnounced(std::vector<std::string> argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return base::fail(base::systemError("pipe", errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return base::fail(base::systemError("fork", errno));
  }
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  auto announced = base::parseJson(line);
  if (!announced || !announced->is_object()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return base::fail("did not start: " + line);
  }
  return AnnouncedChild{pid, std::move(*announced)};
}

}  // namespace orvane::lab
