#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/fd.h"
#include "logx/logx.h"
#include "wireguard/device.h"

namespace orvane::wireguard {

// Answers one operation of the configuration protocol: "get=1" with the
// device's text, "set=1" followed by key=value lines by applying them; the
// answer ends in "errno=N" and a blank line. `request` holds the operation's
// lines without the closing blank line.
std::string AnswerUapi(Device& device, std::string_view request);

// Serves the configuration protocol on a unix stream socket, as the `wg`
// tool expects of user-space implementations. The socket is made mode 0600:
// only root may configure the device.
class UapiServer {
 public:
  static base::Result<std::unique_ptr<UapiServer>> Listen(const std::string& path, Device& device,
                                                          logx::Logger log);
  // Stops serving and removes the socket file.
  ~UapiServer();

 private:
  UapiServer(std::string path, base::Fd listener, base::Fd wake, Device& device, logx::Logger log);
  void acceptLoop();
  void serve(int connection);

  const std::string path_;
  const base::Fd listener_;
  const base::Fd wake_;  // an eventfd that the destructor signals to end the accept loop
  Device& device_;
  const logx::Logger log_;
  std::jthread acceptor_;
};

}  // namespace orvane::wireguard
