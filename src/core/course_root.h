// What the program that composed the course hands its window besides the session: the gate
// port's reports as they come, the port in use and its choice, the settings file and the close.
#pragma once

#include <functional>
#include <string>

#include "gate_port.h"
#include "gate_port_summary.h"

namespace zelvora {

class EventDesk;
class Session;

/// @brief The gate port as the Diagnostics page and the status bar tell it.
struct GatePortState {
  bool present = false;  // false: the program runs without a gate port
  std::string name;
  GatePortUse use = GatePortUse::NotOpen;
  std::string detail;  // the port's latest report, or why it did not open
};

/// @brief The composed course, as a view reaches it. Listeners run on the thread the course
/// runs on, the GUI thread in the window program.
class CourseRoot {
 public:
  using EdgeListener = std::function<void(const GateEdge& edge)>;
  using StatusListener = std::function<void(const GateStatus& status)>;

  virtual ~CourseRoot() = default;
  virtual Session& session() = 0;
  // The event desk: what the window works when an event is open; none in a program without
  // events (the node).
  virtual EventDesk* Desk() { return nullptr; }
  // Each gate edge, in order, before the session takes it (lamps, the gate check, the storm
  // meter); none after the close.
  virtual void AddEdgeListener(EdgeListener listener) = 0;
  // Each report of the port, before the operator is told of it.
  virtual void AddStatusListener(StatusListener listener) = 0;
  // The port's state or a link's texts changed.
  virtual void AddChangeListener(std::function<void()> listener) = 0;
  virtual GatePortState PortState() const = 0;
  // Puts the device `name` in place of the port in use; one that does not open is told.
  virtual void ChoosePort(const std::string& name) = 0;
  // Writes the settings model to the settings file.
  virtual void WriteSettings() = 0;
  // Settings, history file, journal retired, port closed (Session::Close); only once.
  virtual void Close() = 0;
};

}  // namespace zelvora
