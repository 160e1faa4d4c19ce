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

  // Whether TIOCGSERIAL / TIOCSSERIAL are emulated (flags start at 0); a TIOCSSERIAL that sets
  // ASYNC_LOW_LATENCY then writes "1" into latencyFile, when given, as ftdi_sio does with its
  // latency timer.
  void Serial(bool emulate, const std::string& latencyFile = {});

  // Parking points of the next TIOCMIWAIT: "gap" before it copies the counters (a watcher
  // preempted between its last reading and its wait), "intr" after a signal ended it, before it
  // returns EINTR. Parked() waits up to 5 s for a call to park there.
  void Hold(const std::string& point);
  bool Parked(const std::string& point);
  void Release(const std::string& point);

  struct Stats {
    long edges = 0;                // edges made so far
    long reads = 0;                // counter readings by the waiting thread
    long mergedReads = 0;          // ... that found more than one new edge
    long mergedEdges = 0;          // the edges those found
    long bothLines = 0;            // readings that found both lines changed
    std::int64_t firstReadNs = 0;  // first counter reading (any thread) after the last edge
    long readEdges = 0;            // edges the waiting thread has read
    int waiting = 0;               // TIOCMIWAIT calls waiting now
  };
  Stats GetStats();
  // True once the waiting thread has read every edge and waits for the next: an edge made now
  // wakes that wait. Gives up after timeoutMs.
  bool WatcherWaits(int timeoutMs = 5000);

  // Sends the command lines at once, so they run back to back; returns their replies.
  std::vector<std::string> Send(const std::vector<std::string>& lines);

 private:
  std::string Call(const std::string& line);
  std::string ReadLine();

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace zelvora::test
