// Drives the preloaded gate-port emulator (gate_emulator.c) over its control socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::test {

// Makes sure this process runs with the emulator preloaded: if it is not, sets the environment
// (device /dev/ttyEMU0, socket per pid) and executes the program again. Call first in main().
void PreloadGateEmulator(char** argv);

class GateEmulator {
 public:
  // Connects to the emulator preloaded into this process (ZELVORA_EMU_SOCKET, "%p" = own pid),
  // or to the one at socketPath, retrying up to timeoutMs while its process starts.
  GateEmulator();
  explicit GateEmulator(const std::string& socketPath, int timeoutMs = 5000);
  ~GateEmulator();
  GateEmulator(const GateEmulator&) = delete;
  GateEmulator& operator=(const GateEmulator&) = delete;

  // The emulated device's path (ZELVORA_EMU_DEVICE).
  static std::string Device();
  // The socket path for a process with the given pid.
  static std::string SocketFor(int pid);
  static std::int64_t NowNs();

  // A change of CTS and/or DSR at a CLOCK_MONOTONIC time (0: at once).
  struct Step {
    std::int64_t atNs = 0;
    std::optional<bool> cts;
    std::optional<bool> dsr;
  };
  // Sends all steps at once, so they are applied back to back at their times; returns the clock
  // read as each change was made.
  std::vector<std::int64_t> Run(const std::vector<Step>& steps);
  std::int64_t Set(std::optional<bool> cts, std::optional<bool> dsr);

  struct Lines {
    bool dtr, rts, cts, dsr;
    int opens;    // successful opens so far
    int openFds;  // descriptors open now
  };
  Lines Get();
  void Unplug();
  void Replug();
  // Whether the emulated driver implements TIOCMIWAIT and TIOCGICOUNT; gapNs delays the start of
  // every TIOCMIWAIT, as a watcher preempted just before its wait.
  void Support(bool miwait, bool icount, std::int64_t gapNs = 0);

 private:
  std::string Call(const std::string& line);
  std::string ReadLine();

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace zelvora::test
