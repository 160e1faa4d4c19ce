// The texts of gate-port errors: the fixed first line with the system's error code, then a line
// naming the device and the reason, with the remedy where one is known.
#pragma once

#include <string>

namespace zelvora {

// "DEVICE: permission denied. Add the user to group dialout ...", from an errno value.
std::string GatePortReason(const std::string& device, int err);

// "Unable to open com port (win error code: N)" and the reason below it.
std::string GateOpenErrorText(const std::string& device, int err);

// The line below the error in the box of a port that did not open: the way to work without gates.
inline constexpr const char* kWithoutGatesHint =
    "To work without gates: zelvora --port=simulated, or \"simulated\" under Hardware on the "
    "Settings page.";

// "EscapeCommFunction function failed (win error code: N)" and the reason below it.
std::string GateLineErrorText(const std::string& device, int err);

}  // namespace zelvora
