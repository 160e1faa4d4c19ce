// Picks the gate port implementation for the name given with --port=.
#pragma once

#include <memory>
#include <string>

#include "clock.h"
#include "gate_port.h"

namespace zelvora {

// "simulated" gives the port without hardware; anything else is a serial device path.
// The port is returned closed: call Open() after setting the sinks.
std::unique_ptr<GatePort> MakeGatePort(const std::string& name,
                                       const MonotonicClock& clock = SystemClock::Shared());

}  // namespace zelvora
