/*
 * Runs a host program in a forked child whose stdin is one pipe and whose stdout and stderr share
 * another, feeding input and collecting output at the same time so neither side stalls on a full
 * pipe. Run creates both close-on-exec pipes, forks and execs, closes the child's ends in the
 * parent, and calls exchange until output ends. It then reaps the child and reports a non-zero
 * status as an ExitFailure error.
 */
#include "base/run.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/fd.h"

namespace orvane::base {

namespace {

Status makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("pipe", errno));
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return {};
}

// Feeds `input` and collects output until the child closes its end.
std::string exchange(Fd& toChild, Fd& fromChild, std::string_view input) {
  std::string output;
  // With nothing to feed, the write end is closed at once so the child sees end of file on stdin
  // instead of waiting for input.
  if (input.empty()) toChild.reset();
  if (toChild) ::fcntl(toChild.get(), F_SETFL, O_NONBLOCK);
  char buffer[8192];
  while (fromChild) {
    pollfd fds[2] = {{fromChild.get(), POLLIN, 0}, {toChild ? toChild.get() : -1, POLLOUT, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      ssize_t n = ::write(toChild.get(), input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // The write end is closed after the last byte or on a hard error, which gives the child end
      // of file; EAGAIN only means the pipe is full for now.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) toChild.reset();
    }
    if (fds[0].revents != 0) {
      ssize_t n = ::read(fromChild.get(), buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fromChild.reset();
      }
    }
  }
  return output;
}

}  // namespace

Result<std::string> Run(const std::string& program, const std::vector<std::string>& args,
                        std::string_view input) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Fd stdinRead, stdinWrite, outRead, outWrite;
  if (auto s = makePipe(stdinRead, stdinWrite); !s) return fail(s.error());
  if (auto s = makePipe(outRead, outWrite); !s) return fail(s.error());

  sigset_t noSignals;
  sigemptyset(&noSignals);
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);

  pid_t pid = ::fork();
  if (pid < 0) return fail(systemError("fork", errno));
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The program starts
    // with every signal unblocked and at its default action: the service
    // blocks SIGTERM and SIGINT and ignores SIGPIPE for itself, and a child
    // that kept that mask or an ignored disposition would outlive a
    // terminate.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    ::dup2(stdinRead.get(), STDIN_FILENO);
    ::dup2(outWrite.get(), STDOUT_FILENO);
    ::dup2(outWrite.get(), STDERR_FILENO);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  // The parent must drop the child's ends, or the output pipe would never reach end of file and
  // exchange would never return.
  stdinRead.reset();
  outWrite.reset();
  auto output = exchange(stdinWrite, outRead, input);

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return fail(systemError("waitpid", errno));
  }
  // A death by signal maps to 128 plus the signal number, as a shell reports it; SIGTERM (15)
  // gives 143.
  int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (status == 0) return output;

  auto commandLine = fmt::format("{} {}", program, fmt::join(args, " "));
  // Status 127 with no output is the child's own _exit after execvp failed; a program that exits
  // 127 but printed something gets the general text.
  auto text = status == 127 && output.empty()
                  ? fmt::format("{}: cannot be started", commandLine)
                  : fmt::format("{}: exit status {}: {}", commandLine, status, output);
  ExitFailure kind;
  kind.status = status;
  kind.output = output;
  return fail(Error::of(std::move(kind), std::move(text)));
}

}  // namespace orvane::base
