#include "make_gate_port.h"

#include "gate_port_summary.h"
#include "posix_serial_port.h"
#include "simulated_gate_port.h"

namespace zelvora {

std::unique_ptr<GatePort> MakeGatePort(const std::string& name, const MonotonicClock& clock) {
  if (name == kSimulatedGatePort) return std::make_unique<SimulatedGatePort>();
  return std::make_unique<PosixSerialPort>(name, clock);
}

}  // namespace zelvora
