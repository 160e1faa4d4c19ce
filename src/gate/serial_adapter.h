// Finds the hardware behind a serial device from sysfs: the driver, and for USB the ids, the
// product string and how often the adapter reports its lines. The roots are settable, so that
// tests can give a fake tree.
#pragma once

#include <string>
#include <vector>

#include "gate_adapter.h"

namespace zelvora {

inline constexpr const char* kSysfsRoot = "/sys";
inline constexpr const char* kDevRoot = "/dev";

// `device` is a path such as /dev/ttyUSB0 or a /dev/serial/by-id link. Anything not found is
// left empty; sysfs values are treated as outside input (bounded, control characters dropped).
GateAdapter ReadSerialAdapter(const std::string& device, const std::string& sysfsRoot = kSysfsRoot);

// The latency timer of the port (ftdi_sio's latency_timer), in ms; -1 when there is none.
int ReadLatencyTimer(const std::string& tty, const std::string& sysfsRoot = kSysfsRoot);

struct SerialPortEntry {
  std::string path;  // "/dev/ttyUSB0"
  GateAdapter adapter;
};

// The serial devices in devRoot (ttyS*, ttyUSB*, ttyACM*, then the links of serial/by-id), in
// name order, each described from sysfs. Built-in ports that sysfs says have no UART behind
// them (type 0) are left out.
std::vector<SerialPortEntry> ListSerialPorts(const std::string& devRoot = kDevRoot,
                                             const std::string& sysfsRoot = kSysfsRoot);

}  // namespace zelvora
