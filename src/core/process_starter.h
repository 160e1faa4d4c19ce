// "Start Monitor": starts one more audience monitor program, without waiting for it. The real
// starter lives with the feed (src/feed/monitor_launcher.h); the window sees only this.
#pragma once

#include <string>
#include <vector>

namespace zelvora {

inline constexpr const char* kMonitorCommand = "ZelvoraMonitor";

/// @brief Starts another program, detached.
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts `command` (a program name without folder) detached, with no arguments, in the
  // caller's folder and environment. False when it could not be started.
  virtual bool StartDetached(const std::string& command) = 0;
};

// Records what would have been started; for tests.
class SimulatedProcessStarter final : public ProcessStarter {
 public:
  explicit SimulatedProcessStarter(bool succeed = true) : succeed_(succeed) {}
  bool StartDetached(const std::string& command) override {
    started.push_back(command);
    return succeed_;
  }
  std::vector<std::string> started;

 private:
  bool succeed_;
};

// "Error executing command ZelvoraMonitor": the text of the message box after a failed start.
std::string MonitorStartFailureText();

// Starts one more monitor. Returns "" when it started, else the message box's text.
std::string StartMonitor(ProcessStarter& starter);

}  // namespace zelvora
