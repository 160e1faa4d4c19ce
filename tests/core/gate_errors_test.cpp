// Gate-port error texts: the fixed first line, then the device, the reason and the remedy.
#include "gate_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zelvora {
namespace {

// Both texts use the same second line after their own fixed first line. EACCES and EPERM share the
// dialout remedy, and EINVAL has no remedy of its own.
TEST(GateErrors, FirstLineIsFixedAndTheSecondNamesDeviceReasonAndRemedy) {
  struct Case {
    int err;
    const char* second;
  };
  const Case cases[] = {
      {EACCES,
       "/dev/ttyUSB0: permission denied. Add the user to group dialout (sudo adduser $USER "
       "dialout), then log in again."},
      {EPERM,
       "/dev/ttyUSB0: permission denied. Add the user to group dialout (sudo adduser $USER "
       "dialout), then log in again."},
      {ENOENT,
       "/dev/ttyUSB0: no such device. Plug in the gate adapter, or choose the gate port under "
       "Hardware on the Settings page, then start again."},
      {EBUSY, "/dev/ttyUSB0: in use by another program. Close that program, then start again."},
      {ENOTTY,
       "/dev/ttyUSB0: not a serial port. Choose the gate port under Hardware on the Settings "
       "page, then start again."},
      {EIO, "/dev/ttyUSB0: input/output error. Check the gate adapter and its cable."},
      {ENXIO, "/dev/ttyUSB0: the device is not present. Check the gate adapter and its cable."},
      {EBADF, "/dev/ttyUSB0: the port is not open."},
      // No remedy known: the system's own words.
      {EINVAL, "/dev/ttyUSB0: Invalid argument."},
  };
  // The errno number is the trace, so a failing case is named by its code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The number in the first line is the errno value itself, followed by a line break before the
    // device.
    const std::string code = " (win error code: " + std::to_string(c.err) + ")\n";
    EXPECT_EQ(GateOpenErrorText("/dev/ttyUSB0", c.err),
              "Unable to open com port" + code + c.second);
    EXPECT_EQ(GateLineErrorText("/dev/ttyUSB0", c.err),
              "EscapeCommFunction function failed" + code + c.second);
  }
}

}  // namespace
}  // namespace zelvora
