#pragma once

#include <QObject>

#include "vpn_client/vpn2_state.h"

// Broadcasts the service's states to any number of listeners. Delivery happens in a later
// turn of the event loop, never inside the call that adds a state.
class Vpn2StateStream : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  void add(const Vpn2State& state);

 signals:
  void state(const Vpn2State& state);
};
