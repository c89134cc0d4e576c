#include "cmd/orvanesvc/tun_device.h"

namespace orvane::svc {

base::Status tunDevice::Close() {
  auto closed = device_->Close();
  if (!closed_.exchange(true) && onFirstClose_) onFirstClose_();
  return closed;
}

}  // namespace orvane::svc
