#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "hub/dial.h"
#include "ladder/bridge.h"
#include "ladder/knock.h"

namespace orvane::ladder {

// What a ladder round needs from the network: knocks and bridges.
class Prober {
 public:
  virtual ~Prober() = default;
  // `onBind` learns the port of each bind the knock opens (the bridge's
  // admission); it may be empty.
  virtual KnockResult Knock(const base::Context& ctx, const std::string& endpoint,
                            const BindOpened& onBind) = 0;
  virtual base::Result<std::shared_ptr<Link>> OpenBridge(const base::Context& ctx,
                                                         BridgeConfig cfg) = 0;
};

// The engine's prober for one node: knocks with the device's tunnel key,
// bridges whose sockets get the engine's Control hook.
class WGProber final : public Prober {
 public:
  Key PrivateKey{};
  Key NodePublicKey{};
  SocketHooks Sockets;
  hub::SocketControl Control;
  Duration Window{};
  Duration SecondAfter{};

  KnockResult Knock(const base::Context& ctx, const std::string& endpoint,
                    const BindOpened& onBind) override;
  base::Result<std::shared_ptr<Link>> OpenBridge(const base::Context& ctx,
                                                 BridgeConfig cfg) override;
};

}  // namespace orvane::ladder
