// orvane-wg runs one WireGuard device on a kernel TUN interface and serves
// its configuration on /var/run/wireguard/<interface>.sock, where the `wg`
// tool finds user-space implementations. It stays in the foreground until
// SIGTERM or SIGINT, then removes the socket and the interface.

#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "logx/logx.h"
#include "wireguard/device.h"
#include "wireguard/linux_tun.h"
#include "wireguard/uapi_server.h"
#include "wireguard/udp_bind.h"
#include "wireguard/version.h"

namespace {

using namespace orvane;

constexpr int kDefaultMtu = 1420;

int usage() {
  std::fprintf(stderr, "usage: orvane-wg -f|--foreground INTERFACE\n       orvane-wg --version\n");
  return 2;
}

// LOG_LEVEL=debug|verbose shows every line, error (the default) only
// failures, silent nothing: the variable other implementations read.
logx::Logger stderrLogger(std::string_view interface) {
  const char* env = std::getenv("LOG_LEVEL");
  std::string_view level = env ? env : "error";
  if (level == "silent") return {};
  logx::Level least = (level == "debug" || level == "verbose") ? logx::kDebug : logx::kError;
  std::string prefix = "orvane-wg(" + std::string(interface) + "): ";
  return logx::Logger([least, prefix](logx::Level lv, std::string_view message) {
    if (lv < least) return;
    std::fprintf(stderr, "%s%s %s\n", prefix.c_str(), std::string(logx::LevelText(lv)).c_str(),
                 logx::OneLine(message).c_str());
  });
}

// ORVANE_WG_OFFLOADS=off opens the TUN device without offloads, so both of
// its paths can be tested and measured.
wireguard::LinuxTun::Offloads tunOffloads() {
  const char* env = std::getenv("ORVANE_WG_OFFLOADS");
  return env != nullptr && std::string_view(env) == "off" ? wireguard::LinuxTun::Offloads::kOff
                                                          : wireguard::LinuxTun::Offloads::kOn;
}

// ORVANE_WG_WORKERS=N pins the threads that encrypt and decrypt (1: none
// besides the reading threads); unset, the device takes one per core.
wireguard::DeviceOptions deviceOptions() {
  wireguard::DeviceOptions options;
  if (const char* env = std::getenv("ORVANE_WG_WORKERS")) {
    int workers = 0;
    std::string_view text = env;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), workers);
    if (error == std::errc() && end == text.data() + text.size() && workers > 0 && workers <= 256) {
      options.workers = workers;
    } else {
      std::fprintf(stderr, "orvane-wg: ORVANE_WG_WORKERS=%s ignored: not a number from 1 to 256\n",
                   env);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--version" || first == "-v")) {
    std::printf("orvane-wg %s\n", std::string(wireguard::Version()).c_str());
    return 0;
  }
  if (argc != 3 || (first != "-f" && first != "--foreground")) return usage();
  const std::string interface = argv[2];

  // Blocked before any thread starts, so every thread inherits the mask
  // and only sigwait below sees the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto log = stderrLogger(interface);
  auto tun = wireguard::LinuxTun::Create(interface, kDefaultMtu, tunOffloads());
  if (!tun) {
    std::fprintf(stderr, "orvane-wg: %s\n", tun.error().text().c_str());
    return 1;
  }
  auto bind = std::make_shared<wireguard::UdpBind>();
  wireguard::Device device(*tun, bind, log, deviceOptions());
  if (auto up = device.Up(); !up) {
    std::fprintf(stderr, "orvane-wg: %s\n", up.error().text().c_str());
    return 1;
  }
  auto server =
      wireguard::UapiServer::Listen("/var/run/wireguard/" + interface + ".sock", device, log);
  if (!server) {
    std::fprintf(stderr, "orvane-wg: %s\n", server.error().text().c_str());
    return 1;
  }
  log.Infof("device %s up", interface);

  int signal = 0;
  sigwait(&stop, &signal);
  log.Infof("shutting down on signal %d", signal);
  server->reset();
  device.Close();
  return 0;
}
