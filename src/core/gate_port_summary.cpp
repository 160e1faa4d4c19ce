/*
 * Builds the status-bar and Diagnostics texts for the gate port in use. Both take the state word
 * from StateWord. Only the simulated port in the Open state gets its own wording; in any other
 * state it is shown like a device.
 */
#include "gate_port_summary.h"

namespace zelvora {

namespace {

bool Simulated(const std::string& name) {
  return name == kSimulatedGatePort;
}

const char* StateWord(GatePortUse use) {
  switch (use) {
    case GatePortUse::Open:
      return "open";
    case GatePortUse::Lost:
      return "LOST";
    case GatePortUse::NotOpen:
      // Falls through to the shared return, as does any value outside the enum: "not open".
      break;
  }
  return "not open";
}

}  // namespace

std::string GatePortShortText(const std::string& name, GatePortUse use) {
  if (Simulated(name) && use == GatePortUse::Open) return "Port: simulated";
  return "Port: " + name + " " + StateWord(use);
}

std::string GatePortLongText(const std::string& name, GatePortUse use, const std::string& detail) {
  if (Simulated(name) && use == GatePortUse::Open) {
    // The simulated port's own report says the same; one line is enough.
    return "In use: simulated gate port, no hardware (\"Manual\" shows \"ENTRY\" and \"EXIT\")";
  }
  std::string text = "In use: " + name + ", " + StateWord(use);
  // The second line appears only when there is a report to show.
  if (!detail.empty()) text += "\n" + detail;
  return text;
}

}  // namespace zelvora
