// The real process starter: finds the monitor program and starts it detached.
#pragma once

#include <string>
#include <vector>

#include "process_starter.h"

namespace zelvora {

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

// The executable file `command` would be started from, or "" when there is none.
std::string FindProgram(const std::string& command, const std::string& programFolder,
                        const std::string& pathVariable);

}  // namespace zelvora
