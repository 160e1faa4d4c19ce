// "Start Monitor": starts one more audience monitor program, without waiting for it.
#pragma once

#include <string>
#include <vector>

namespace zelvora {

inline constexpr const char* kMonitorCommand = "ZelvoraMonitor";

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts `command` (a program name without folder) detached, with no arguments, in the
  // caller's folder and environment. False when it could not be started.
  virtual bool StartDetached(const std::string& command) = 0;
};

// Looks for the program in the running program's folder, then in each absolute folder of
// PATH. Never in the working folder: empty or relative PATH entries are passed over, so a
// file dropped into the working folder is never run.
class SystemProcessStarter final : public ProcessStarter {
 public:
  // The running program's folder and the PATH of the environment.
  SystemProcessStarter();
  SystemProcessStarter(std::string programFolder, std::string pathVariable);
  bool StartDetached(const std::string& command) override;

 private:
  std::string programFolder_;
  std::string pathVariable_;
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

// The executable file `command` would be started from, or "" when there is none.
std::string FindProgram(const std::string& command, const std::string& programFolder,
                        const std::string& pathVariable);

// "Error executing command ZelvoraMonitor": the text of the message box after a failed start.
std::string MonitorStartFailureText();

// Starts one more monitor. Returns "" when it started, else the message box's text.
std::string StartMonitor(ProcessStarter& starter);

}  // namespace zelvora
