/*
 * Emits each added state from a queued call, so listeners receive a copy in a later event-loop
 * turn.
 */
#include "vpn_client/vpn2_state_stream.h"

void Vpn2StateStream::add(const Vpn2State& state) {
  QMetaObject::invokeMethod(
      this, [this, state] { emit this->state(state); }, Qt::QueuedConnection);
}
