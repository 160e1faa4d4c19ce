/*
 * Checks the short and long texts naming the gate port in use and whether it is open, simulated,
 * lost or not open. The short text has the name and state only. The long one adds the caller's
 * detail on a second line, except for the simulated port, which has its own wording, and a port
 * that is not open, whose detail is empty.
 */
#include "gate_port_summary.h"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

TEST(GatePortSummary, TellsThePortInUseAndWhetherItIsOpenSimulatedOrLost) {
  struct Case {
    const char* name;
    GatePortUse use;
    const char* detail;
    const char* shortText;
    const char* longText;
  };
  // For "simulated" the long text does not use the detail; with NotOpen and an empty detail there
  // is no second line.
  const Case cases[] = {
      {"/dev/ttyS0", GatePortUse::Open, "Gate port /dev/ttyS0: waiting for DSR and CTS changes",
       "Port: /dev/ttyS0 open",
       "In use: /dev/ttyS0, open\nGate port /dev/ttyS0: waiting for DSR and CTS changes"},
      {"simulated", GatePortUse::Open, "Simulated gate port (no hardware)", "Port: simulated",
       "In use: simulated gate port, no hardware (\"Manual\" shows \"ENTRY\" and \"EXIT\")"},
      {"/dev/ttyUSB0", GatePortUse::Lost, "Gate port /dev/ttyUSB0 lost (unplugged)",
       "Port: /dev/ttyUSB0 LOST",
       "In use: /dev/ttyUSB0, LOST\nGate port /dev/ttyUSB0 lost (unplugged)"},
      {"/dev/ttyS0", GatePortUse::NotOpen, "", "Port: /dev/ttyS0 not open",
       "In use: /dev/ttyS0, not open"},
  };
  for (const Case& c : cases) {
    // The short text tells the cases apart, so it serves as the trace.
    SCOPED_TRACE(c.shortText);
    EXPECT_EQ(GatePortShortText(c.name, c.use), c.shortText);
    EXPECT_EQ(GatePortLongText(c.name, c.use, c.detail), c.longText);
  }
}

}  // namespace
}  // namespace zelvora
