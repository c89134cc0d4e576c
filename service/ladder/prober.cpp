/*
 * WGProber is the Prober used against a real node. Knock copies the prober's key, the node key,
 * the timing and the socket hooks into KnockParams, adds the endpoint and bind callback it is
 * given, and calls ladder::Knock. OpenBridge sets the prober's Control hook on the config, opens
 * the bridge, passes any error through and returns the bridge as a shared Link.
 */
#include "ladder/prober.h"

namespace orvane::ladder {

KnockResult WGProber::Knock(const base::Context& ctx, const std::string& endpoint,
                            const BindOpened& onBind) {
  KnockParams params;
  params.PrivateKey = PrivateKey;
  params.NodePublicKey = NodePublicKey;
  params.Endpoint = endpoint;
  params.Window = Window;
  params.SecondAfter = SecondAfter;
  params.Sockets = Sockets;
  params.OnBind = onBind;
  return ladder::Knock(ctx, params);
}

base::Result<std::shared_ptr<Link>> WGProber::OpenBridge(const base::Context& ctx,
                                                         BridgeConfig cfg) {
  cfg.Control = Control;
  auto bridge = ladder::OpenBridge(ctx, std::move(cfg));
  if (!bridge) return base::fail(bridge.error());
  return std::shared_ptr<Link>(std::move(*bridge));
}

}  // namespace orvane::ladder
