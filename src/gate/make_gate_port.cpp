/*
 * Builds the gate port named by --port=: the simulated one, or a serial port on that device path
 * that is handed the grant.
 */
#include "make_gate_port.h"

#include "gate_port_summary.h"
#include "posix_serial_port.h"
#include "simulated_gate_port.h"

namespace zelvora {

std::unique_ptr<GatePort> MakeGatePort(const std::string& name, const MonotonicClock& clock,
                                       RealtimeGrant* grant) {
  if (name == kSimulatedGatePort) return std::make_unique<SimulatedGatePort>();
  auto port = std::make_unique<PosixSerialPort>(name, clock);
  // A null grant leaves the serial port with only its own SCHED_FIFO attempt.
  port->SetRealtimeGrant(grant);
  return port;
}

}  // namespace zelvora
