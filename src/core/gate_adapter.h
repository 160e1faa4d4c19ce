// What is known of the hardware behind the gate port, and what it means for the times: the
// texts of the Diagnostics page and of the Settings page's port drop-down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvora {

struct GateAdapter {
  std::string tty;     // the kernel's name of the port, "ttyUSB0"; empty when not found
  std::string driver;  // "ftdi_sio", "cdc_acm", "serial8250", ...; empty when unknown
  bool usb = false;
  std::string vendorId;   // USB idVendor, "0403"
  std::string productId;  // USB idProduct, "6001"
  std::string product;    // USB product string, "FT232R USB UART"
  std::string manufacturer;
  // ftdi_sio's latency timer in ms, read back after the port asked for low latency; -1 unknown.
  int latencyMs = -1;
  // Other USB drivers: the interval of the interrupt endpoint that carries the line states, in
  // microseconds; -1 unknown.
  int statusIntervalUs = -1;
  bool lowLatency = false;  // ASYNC_LOW_LATENCY is set on the port
};

// How the watcher thread ended up scheduled.
struct WatcherPriority {
  enum Kind : std::uint8_t { Unknown, Normal, Realtime, RealtimeKit } kind = Unknown;
  int priority = 0;    // SCHED_FIFO priority when real-time
  std::string reason;  // why not real-time, when it is not
};

// "FT232R USB UART (ftdi_sio, USB 0403:6001)"; "serial port (serial8250)"; "" when nothing is
// known.
std::string AdapterText(const GateAdapter& adapter);

// The port drop-down's entry: "/dev/ttyUSB0: FT232R USB UART (ftdi_sio)", the bare path when
// nothing is known of the device.
std::string PortChoiceText(const std::string& device, const GateAdapter& adapter);

// How often edges can reach the watcher at the coarsest, in microseconds: polling every 1 ms,
// the adapter's USB status period, whichever is longer; 0 for an interrupt wait on a local
// UART (no period of its own); -1 when a USB adapter's period is unknown.
std::int64_t EdgePeriodUs(const GateAdapter& adapter, bool polling);

// "interrupt wait (TIOCMIWAIT)", "polling every 1 ms", and for USB ", USB status every 16 ms".
std::string EdgeTimingText(const GateAdapter& adapter, bool polling);

// "real-time (SCHED_FIFO 10)", "real-time (SCHED_FIFO 10, from RealtimeKit)", "normal
// priority: ..."
std::string WatcherPriorityText(const WatcherPriority& priority);

// The Diagnostics page's lines on the adapter: what it is, how edges are timed and what the
// watcher thread got.
std::vector<std::string> AdapterLines(const GateAdapter& adapter, bool polling,
                                      const WatcherPriority& priority);

// What the timekeeper must know before the first run, plainly: edges coarser than 1 ms with the
// worst-case error and the remedy; a gate line the adapter cannot report.
std::vector<std::string> AdapterWarnings(const GateAdapter& adapter, bool polling);

// True when the adapter cannot report CTS, so the exit gate is never seen.
bool AdapterLacksCts(const GateAdapter& adapter);

// The udev rule shipped with the program that sets FTDI adapters' latency timer to 1 ms.
inline constexpr const char* kFtdiLatencyRule = "99-zelvora-ftdi-latency.rules";

}  // namespace zelvora
