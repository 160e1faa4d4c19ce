// What the window tells of the gate port in use: a short form for the status bar, seen during a
// run, and a longer one for the "Diagnostics" page.
#pragma once

#include <cstdint>
#include <string>

namespace zelvora {

// The name that gives the port without hardware (--port=simulated, or the "Port" key).
inline constexpr const char* kSimulatedGatePort = "simulated";

enum class GatePortUse : std::uint8_t { NotOpen, Open, Lost };

// "Port: /dev/ttyS0 open", "Port: simulated", "Port: /dev/ttyS0 LOST", "Port: ... not open".
std::string GatePortShortText(const std::string& name, GatePortUse use);

// The port in use and its state on the first line; `detail`, the port's own latest report or
// error, on the second when there is one.
std::string GatePortLongText(const std::string& name, GatePortUse use, const std::string& detail);

}  // namespace zelvora
