// Picks the gate port implementation for the name given with --port=.
#pragma once

#include <memory>
#include <string>

#include "clock.h"
#include "gate_port.h"
#include "realtime_grant.h"

namespace zelvora {

// "simulated" gives the port without hardware; anything else is a serial device path.
// The port is returned closed: call Open() after setting the sinks. A serial port asks `grant`
// (when given; it must outlive the port) for its watcher's real-time priority where it may not
// take it itself.
std::unique_ptr<GatePort> MakeGatePort(const std::string& name,
                                       const MonotonicClock& clock = SystemClock::Shared(),
                                       RealtimeGrant* grant = nullptr);

}  // namespace zelvora
