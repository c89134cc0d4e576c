// Sends one line to a unix socket and prints everything it answers until it
// closes: a client that tests can run as another user.
//
//   svc_call SOCKET LINE
//   svc_call SOCKET LINE COUNT
//
// With COUNT it opens that many connections, sends LINE on each, prints the
// first line each one answers (an empty line when one closes without one),
// then holds them all open until its standard input ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int connectTo(const char* path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// A service that turns the connection away answers and closes at once,
// perhaps before the line is sent: the answer is still there to read.
void sendLine(int fd, const std::string& line) {
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

std::string firstLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: svc_call SOCKET LINE [COUNT]\n", stderr);
    return 2;
  }
  std::string line = std::string(argv[2]) + "\n";
  if (argc == 4) {
    std::vector<int> held;
    for (int i = 0, count = std::atoi(argv[3]); i < count; ++i) {
      held.push_back(connectTo(argv[1]));
      sendLine(held.back(), line);
    }
    for (int fd : held) std::printf("%s\n", firstLine(fd).c_str());
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
  }
  int fd = connectTo(argv[1]);
  sendLine(fd, line);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
  return 0;
}
