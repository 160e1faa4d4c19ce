// The gate port on a POSIX serial device: DSR/CTS edges from a watcher thread, DTR/RTS writes.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "clock.h"
#include "gate_port.h"
#include "realtime_grant.h"
#include "serial_adapter.h"

namespace zelvora {

class PosixSerialPort final : public GatePort {
 public:
  // Edges are stamped on `clock`, the course's clock.
  explicit PosixSerialPort(std::string device, const MonotonicClock& clock = SystemClock::Shared());
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // The sinks run on the watcher thread. They may be replaced at any time; once the setter has
  // returned the old sink is not called any more (so a sink must never wait for the setter's
  // thread).
  void SetEdgeSink(EdgeSink sink) override;
  void SetStatusSink(StatusSink sink) override;

  // On failure the device is looked for as after a loss (every reopen interval) until Close().
  void Open() override;
  // True from Open() until Close(), also while the device is away or not there yet.
  bool IsOpen() const override;
  // While the device is away the wish is kept and applied when it comes (back).
  void SetDTR(bool on) override;
  void SetRTS(bool on) override;
  void Close() override;
  std::string Name() const override { return device_; }

  // How often a vanished device is looked for again.
  void SetReopenInterval(std::chrono::milliseconds interval) { reopenInterval_ = interval; }
  // Where the adapter is looked up at open (a fake tree in tests). Before Open().
  void SetSysfsRoot(std::string root) { sysfsRoot_ = std::move(root); }
  // Asked for real-time scheduling of the watcher when the system refuses SCHED_FIFO. Before
  // Open(); must outlive the port.
  void SetRealtimeGrant(RealtimeGrant* grant) { grant_ = grant; }
  // Whether the watcher asks for real-time scheduling at all (a benchmark compares). Before
  // Open().
  void SetRealtime(bool on) { realtime_ = on; }
  // Whether the watcher tries SCHED_FIFO itself before asking the grant (off: straight to the
  // grant, as where it is not permitted). Before Open().
  void SetDirectRealtime(bool on) { directRealtime_ = on; }

 private:
  enum class State { Closed, Open, Lost };
  struct Snapshot {
    int ctsCount = 0;
    int dsrCount = 0;
    bool cts = false;
    bool dsr = false;
  };
  // The guard's looks during one wait that found the counters moved on, each with its time.
  struct Sightings {
    struct Look {
      int ctsCount;
      int dsrCount;
      std::int64_t at;
    };
    std::array<Look, 8> looks{};
    int n = 0;
  };

  int OpenDevice(int& fd) const;  // returns 0 or errno
  int ApplyLines(int fd) const;   // DTR/RTS as wished; 0 or errno
  int ReadSnapshot(Snapshot& snap);
  void ProbeCounters();
  void Run();
  void Guard();
  void WatchOnce();
  void PollOnce();
  void Report(const Snapshot& now, std::int64_t timeNs, const Sightings& seen);
  void PokeGuard();
  void Lose(int err);
  void TryReopen();
  void SetLine(int bit, bool on, bool& wish);
  void FindAdapter(int fd);
  WatcherPriority RaisePriority(int priority);
  void Status(GateStatus::Kind kind, const std::string& text, const Snapshot& snap);
  std::string ModeText() const;

  std::int64_t NowNs() const { return clock_.NowNs(); }

  const std::string device_;
  const MonotonicClock& clock_;
  std::mutex sinkMutex_;
  EdgeSink edgeSink_;
  StatusSink statusSink_;
  std::chrono::milliseconds reopenInterval_{500};
  std::string sysfsRoot_ = kSysfsRoot;
  RealtimeGrant* grant_ = nullptr;
  bool realtime_ = true;
  bool directRealtime_ = true;

  // fd_, state_ and the wishes are shared with the GUI thread's DTR/RTS writes.
  mutable std::mutex mutex_;
  int fd_ = -1;
  State state_ = State::Closed;
  int openErrno_ = EBADF;
  bool dtrWish_ = false;
  bool rtsWish_ = false;

  // Watcher-only state (and Open()'s before the watcher starts).
  GateAdapter adapter_;
  WatcherPriority priority_;
  Snapshot last_;
  std::atomic<bool> polling_{false};
  bool haveCounters_ = true;
  bool lostTold_ = false;
  bool awaited_ = false;     // Open() failed: the device has not been had yet
  std::int64_t wokeAt_ = 0;  // when the last wait returned; 0 once its changes are reported
  Sightings sighted_;        // what the guard saw during the last wait, until reported
  int orderUnknown_ = 0;     // readings that found both lines changed

  // The wait the guard watches over (under guardMutex_).
  std::mutex guardMutex_;
  bool waiting_ = false;
  std::uint64_t waitSeq_ = 0;
  Snapshot seen_;                 // the counters the wait began from
  std::int64_t announcedAt_ = 0;  // when the watcher was about to begin it
  Sightings sightings_;
  std::thread guard_;
  bool poked_ = false;  // under wakeMutex_: a wait ended, the next gap is near

  std::thread watcher_;
  pthread_t watcherHandle_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> exited_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};

}  // namespace zelvora
