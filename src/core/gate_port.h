// The gate port: entry gate on DSR, exit gate on CTS, DTR while armed, RTS as configured.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "gate_adapter.h"

namespace zelvora {

// A failure of the port, carrying the text the operator sees.
class GateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class GateLine : std::uint8_t { Cts, Dsr };

struct GateEdge {
  GateLine line;
  bool level;           // the line's level after the edge
  std::int64_t timeNs;  // CLOCK_MONOTONIC when the watcher saw the edge
};

// What the port tells the operator about itself (Diagnostics page).
struct GateStatus {
  // OrderUnknown: one reading found both lines changed, so which came first is unknown; the
  // text counts such readings since the port was opened.
  enum Kind : std::uint8_t { Watching, Polling, Lost, Reopened, OrderUnknown } kind = Watching;
  std::string text;
  // The lines' levels when the status was given, so the lamps start right without a report
  // (a level reported as an edge would reach the state machine as a gate event).
  bool cts = false;
  bool dsr = false;
  // What the port found at open (or reopen) and how it watches; the same in every status.
  bool polling = false;  // the lines are polled: the driver cannot wait for changes
  GateAdapter adapter{};
  WatcherPriority priority{};
};

/// @brief The gate port's output lines: DTR while the course waits for a run, RTS as set.
class GateLines {
 public:
  virtual ~GateLines() = default;
  // Throws GateError(GateLineErrorText(...)) on failure: "EscapeCommFunction function failed
  // (win error code: N)", then the device and the reason.
  virtual void SetDTR(bool on) = 0;
  virtual void SetRTS(bool on) = 0;
};

/// @brief The gate port: reports each DSR (entry) and CTS (exit) edge with its time on the
/// shared monotonic clock, tells its own state, and drives the output lines.
class GatePort : public GateLines {
 public:
  using EdgeSink = std::function<void(const GateEdge&)>;
  using StatusSink = std::function<void(const GateStatus&)>;

  // Sinks are called on the port's own thread; they must return at once.
  virtual void SetEdgeSink(EdgeSink sink) = 0;
  virtual void SetStatusSink(StatusSink sink) = 0;

  // Throws GateError(GateOpenErrorText(...)) on failure: "Unable to open com port (win error
  // code: N)", then the device and the reason. A port whose device may yet appear then waits for
  // it as after a loss, keeping the line writes until it has it (a Reopened status).
  virtual void Open() = 0;
  // True from Open() until Close(), also while the port waits for its device: line writes are
  // taken. A port not open refuses them.
  virtual bool IsOpen() const = 0;
  // Stops the watcher and releases the device; never blocks for long.
  virtual void Close() = 0;
  virtual std::string Name() const = 0;
};

/// @brief Changes the gate port in use while the program runs (the Settings page's choice).
class GatePortChooser {
 public:
  virtual ~GatePortChooser() = default;
  // Closes the port in use and opens `name` ("simulated" or a device) in its place, with the
  // course's lines as they stand. Throws GateError as GatePort::Open() does; the port named is
  // the one in use all the same.
  virtual void Choose(const std::string& name) = 0;
};

}  // namespace zelvora
