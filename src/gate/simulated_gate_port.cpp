/*
 * Keeps the simulated port's open flag and line states in memory; opening only reports Watching
 * status.
 */
#include "simulated_gate_port.h"

namespace zelvora {

void SimulatedGatePort::Open() {
  open_ = true;
  if (statusSink_) statusSink_({GateStatus::Watching, "Simulated gate port (no hardware)"});
}

void SimulatedGatePort::SetDTR(bool on) {
  dtr_ = on;
}
void SimulatedGatePort::SetRTS(bool on) {
  rts_ = on;
}

}  // namespace zelvora
