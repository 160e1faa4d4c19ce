/*
 * Turns an errno value from opening or driving the gate port into the text the operator sees.
 * GatePortReason maps the code to a short reason and, for the cases it knows, a remedy. The two
 * wrappers put a fixed first line carrying the number above that reason.
 */
#include "gate_errors.h"

#include <cerrno>
#include <cstring>

namespace zelvora {

namespace {

constexpr const char* kChoosePort =
    "Choose the gate port under Hardware on the Settings page, then start again.";
constexpr const char* kCheckAdapter = "Check the gate adapter and its cable.";

}  // namespace

std::string GatePortReason(const std::string& device, int err) {
  std::string reason;
  std::string remedy;
  // Several codes share a case and so get the same reason and remedy.
  switch (err) {
    case EACCES:
    case EPERM:
      // Serial devices belong to group dialout; a new membership counts from the next login.
      reason = "permission denied";
      remedy = "Add the user to group dialout (sudo adduser $USER dialout), then log in again.";
      break;
    case ENOENT:
      reason = "no such device";
      remedy =
          "Plug in the gate adapter, or choose the gate port under Hardware on the Settings "
          "page, then start again.";
      break;
    case ENODEV:
    case ENXIO:
      reason = "the device is not present";
      remedy = kCheckAdapter;
      break;
    case EIO:
      reason = "input/output error";
      remedy = kCheckAdapter;
      break;
    case EBUSY:
      reason = "in use by another program";
      remedy = "Close that program, then start again.";
      break;
    case ENOTTY:
      reason = "not a serial port";
      remedy = kChoosePort;
      break;
    // This case gives no remedy, so the text ends after the reason.
    case EBADF:
      reason = "the port is not open";
      break;
    default:
      // A code with no case gets the system's own message and no remedy.
      reason = std::strerror(err);
      break;
  }
  // For "/dev/ttyS0" with EBUSY this gives "/dev/ttyS0: in use by another program. Close that
  // program, then start again."
  std::string text = device + ": " + reason + ".";
  if (!remedy.empty()) text += " " + remedy;
  return text;
}

std::string GateOpenErrorText(const std::string& device, int err) {
  // The number shown is `err` as given, the same value the reason is found from.
  return "Unable to open com port (win error code: " + std::to_string(err) + ")\n" +
         GatePortReason(device, err);
}

std::string GateLineErrorText(const std::string& device, int err) {
  return "EscapeCommFunction function failed (win error code: " + std::to_string(err) + ")\n" +
         GatePortReason(device, err);
}

}  // namespace zelvora
