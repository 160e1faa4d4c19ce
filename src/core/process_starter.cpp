/*
 * Turns the starter's success into an empty text and its failure into the message naming
 * kMonitorCommand.
 */
#include "process_starter.h"

namespace zelvora {

std::string MonitorStartFailureText() {
  return std::string("Error executing command ") + kMonitorCommand;
}

std::string StartMonitor(ProcessStarter& starter) {
  return starter.StartDetached(kMonitorCommand) ? std::string() : MonitorStartFailureText();
}

}  // namespace zelvora
