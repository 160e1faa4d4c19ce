/*
 * Turns what is known of the serial adapter behind the gates into display text and a timing
 * estimate. UsbPeriodUs picks, per driver, the interval at which line states arrive; EdgePeriodUs,
 * EdgeTimingText and AdapterWarnings all build on it, so a change there moves the Diagnostics
 * lines and the warnings together. AdapterLines gathers the descriptive lines, while
 * AdapterWarnings separately decides what the timekeeper must be told before a run.
 */
#include "gate_adapter.h"

#include <algorithm>
#include <cstdio>

namespace zelvora {

namespace {

// "16 ms", "1 ms", "0.125 ms".
std::string Ms(std::int64_t us) {
  char text[32];
  // Whole milliseconds print as integers, others with up to three significant digits: 16000 gives
  // "16 ms", 1500 "1.5 ms", 125 "0.125 ms".
  if (us % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(us / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.3g ms", static_cast<double>(us) / 1000.0);
  }
  return text;
}

bool Ftdi(const GateAdapter& a) {
  return a.driver == "ftdi_sio";
}

// The period at which a USB adapter hands over its line states, in microseconds; -1 unknown.
std::int64_t UsbPeriodUs(const GateAdapter& a) {
  // A port that is not USB has no status period of its own, so 0 leaves only polling to set a
  // floor.
  if (!a.usb) return 0;
  // FTDI's latency timer is in milliseconds, so 16 becomes 16000 µs; other USB drivers use the
  // endpoint interval. A value that is not positive counts as unknown.
  if (Ftdi(a)) return a.latencyMs > 0 ? std::int64_t{a.latencyMs} * 1000 : -1;
  return a.statusIntervalUs > 0 ? a.statusIntervalUs : -1;
}

}  // namespace

std::string AdapterText(const GateAdapter& a) {
  // Empty when nothing is known, so AdapterLines can say the adapter is not known to the system.
  if (a.driver.empty() && a.product.empty()) return {};
  std::string text = a.product.empty() ? (a.usb ? "USB serial adapter" : "serial port") : a.product;
  std::string inner = a.driver;
  if (a.usb && !a.vendorId.empty()) {
    if (!inner.empty()) inner += ", ";
    // The vendor:product pair is shown only for USB with a vendor id; driver and ids share one
    // parenthesis, separated by a comma.
    inner += "USB " + a.vendorId + ":" + a.productId;
  }
  if (!inner.empty()) text += " (" + inner + ")";
  return text;
}

std::string PortChoiceText(const std::string& device, const GateAdapter& a) {
  if (a.driver.empty() && a.product.empty()) return device;
  std::string text =
      device + ": " +
      (a.product.empty() ? (a.usb ? "USB serial adapter" : "serial port") : a.product);
  if (!a.driver.empty()) text += " (" + a.driver + ")";
  return text;
}

std::int64_t EdgePeriodUs(const GateAdapter& a, bool polling) {
  const std::int64_t usb = UsbPeriodUs(a);
  if (usb < 0) return -1;
  // An unknown USB period returns -1 before the floor, so polling cannot hide it. Examples:
  // polling with a 16 ms FTDI timer gives max(1000, 16000) = 16000; interrupt wait on a local UART
  // gives 0.
  return std::max<std::int64_t>(polling ? 1000 : 0, usb);
}

std::string EdgeTimingText(const GateAdapter& a, bool polling) {
  std::string text = polling ? "polling every 1 ms" : "interrupt wait (TIOCMIWAIT)";
  if (!a.usb) return text;
  const std::int64_t usb = UsbPeriodUs(a);
  // For USB the period is either positive or -1, so only these two texts can follow.
  return text + (usb > 0 ? ", USB status every " + Ms(usb) : ", USB status period unknown");
}

std::string WatcherPriorityText(const WatcherPriority& p) {
  switch (p.kind) {
    case WatcherPriority::Realtime:
      return "real-time (SCHED_FIFO " + std::to_string(p.priority) + ")";
    case WatcherPriority::RealtimeKit:
      return "real-time (SCHED_FIFO " + std::to_string(p.priority) + ", from RealtimeKit)";
    case WatcherPriority::Normal:
      return "normal priority" + (p.reason.empty() ? std::string() : ": " + p.reason);
    case WatcherPriority::Unknown:
      break;
  }
  // Unknown and any value outside the enum both end here.
  return "not known yet";
}

std::vector<std::string> AdapterLines(const GateAdapter& a, bool polling,
                                      const WatcherPriority& priority) {
  std::vector<std::string> lines;
  const std::string what = AdapterText(a);
  lines.push_back("Adapter: " + (what.empty() ? std::string("not known to the system") : what));
  if (!a.manufacturer.empty()) lines.push_back("Made by: " + a.manufacturer);
  std::string latency = a.lowLatency ? "Low latency: on" : "Low latency: not set";
  // An unknown latency timer (-1) leaves out the parenthesis.
  if (a.latencyMs >= 0) latency += " (latency timer " + std::to_string(a.latencyMs) + " ms)";
  lines.push_back(latency);
  lines.push_back("Edges: " + EdgeTimingText(a, polling));
  lines.push_back("Watcher: " + WatcherPriorityText(priority));
  return lines;
}

bool AdapterLacksCts(const GateAdapter& a) {
  // CDC-ACM's line-state notification carries DSR and DCD but no CTS.
  return a.driver == "cdc_acm";
}

std::vector<std::string> AdapterWarnings(const GateAdapter& a, bool polling) {
  std::vector<std::string> warnings;
  if (AdapterLacksCts(a)) {
    warnings.push_back("The adapter (" + a.driver +
                       ") cannot report CTS: the exit gate on CTS will never be seen and no run "
                       "can end at it. Use an adapter with a full serial driver (ftdi_sio, "
                       "cp210x, pl2303) or an on-board serial port.");
  }
  const std::int64_t period = EdgePeriodUs(a, polling);
  // Only edges coarser than 1 ms warn; 1000 (polling or a 1 ms timer) and 0 do not. The period
  // doubles as the worst-case error in the text.
  if (period > 1000) {
    std::string text = "Edges reach the program only every " + Ms(period) +
                       ": each time can be off by up to " + Ms(period) + ". Remedy: ";
    // The latency-timer remedy fits only when the FTDI timer itself is the coarse part; any other
    // cause gets the general advice.
    if (Ftdi(a) && UsbPeriodUs(a) > 1000) {
      text += "set the adapter's latency timer to 1 ms: install data/udev/" +
              std::string(kFtdiLatencyRule) +
              " into /etc/udev/rules.d and plug the adapter in again, or as root: echo 1 > "
              "/sys/bus/usb-serial/devices/" +
              (a.tty.empty() ? std::string("ttyUSB0") : a.tty) + "/latency_timer.";
    } else {
      text += "use an FTDI adapter (latency timer set to 1 ms) or an on-board serial port.";
    }
    warnings.push_back(text);
  } else if (period < 0) {
    // An unknown USB period gets its own warning rather than a figure.
    warnings.push_back(
        "How often this USB adapter reports its lines is unknown: times may be off by several "
        "milliseconds. Check the gates with the gate check, or use an FTDI adapter or an "
        "on-board serial port.");
  }
  return warnings;
}

}  // namespace zelvora
