#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "cmd/orvanesvc/host.h"
#include "kit/kit.h"

namespace {

constexpr const char* kUsage =
    "usage: orvanesvc [version] — without arguments it runs as the tunnel daemon (root)\n";
constexpr const char* kNotRoot =
    "orvanesvc must run as root: it creates the tunnel interface, routes and the kill-switch table\n";

const char* signalName(int sig) { return sig == SIGTERM ? "terminated" : "interrupt"; }

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;

  if (argc > 1) {
    if (std::string_view(argv[1]) == "version") {
      std::printf("orvanesvc %s (%s)\n", kit::Version().c_str(), kit::BuildID().c_str());
      return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (::geteuid() != 0) {
    std::fputs(kNotRoot, stderr);
    return 2;
  }

  // The signals are taken by sigwait below; blocked before any thread starts
  // so every thread inherits the mask. Writes to closed sockets report
  // errors instead of killing the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto h = svc::host::newHost();
  if (!h) {
    std::fprintf(stderr, "orvanesvc: %s\n", h.error().text().c_str());
    return 1;
  }
  (*h)->start();

  int sig = 0;
  {
    // A context rather than the thread's stop token: ending a stop callback
    // that another thread is running waits on a libstdc++ 12 semaphore that
    // can miss its wake-up, and the service would never exit.
    auto clockStopped = base::Context::background().withCancel();
    std::jthread clockWatch([&] { (*h)->watchClock(clockStopped); });
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    clockStopped.cancel();
  }
  (*h)->stop(std::string("signal-") + signalName(sig));
  return 0;
}
