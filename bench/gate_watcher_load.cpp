// How close the watcher stamps an edge to when it happened, while other work keeps every core
// busy: with the watcher on real-time scheduling (where the machine permits it) and without.
// Drives the unmodified serial layer under the gate-port emulator with edges at known times;
// prints stamp minus true edge (median, p99, max) per mode, beside the machine's own wake-up
// latency under the same load.
//
//   gate_watcher_load [edges per mode]   (default 500; restarts itself with the emulator)
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gate_emulator_client.h"
#include "posix_serial_port.h"

namespace {

using namespace zelvora;
using test::GateEmulator;

constexpr std::int64_t kUs = 1'000;
constexpr std::int64_t kMs = 1'000'000;

struct Stats {
  double median = 0, p99 = 0, max = 0;
};

Stats Summarise(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  return {at(0.5), at(0.99), v.back()};
}

// Work that keeps a core busy at normal priority, as a compile or a browser would.
class BusyCores {
 public:
  explicit BusyCores(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 1;
        while (!stop_) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The machine's wake-up latency: a thread of the given policy sleeping to a deadline every
// millisecond, and how late it woke.
Stats WakeUpLatency(bool realtime, int samples) {
  std::vector<double> late;
  std::thread probe([&] {
    if (realtime) {
      sched_param param{};
      param.sched_priority = 10;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    std::int64_t t = GateEmulator::NowNs();
    for (int i = 0; i < samples; ++i) {
      t += kMs;
      const timespec ts{static_cast<time_t>(t / 1'000'000'000),
                        static_cast<long>(t % 1'000'000'000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      const std::int64_t now = GateEmulator::NowNs();
      late.push_back(static_cast<double>(now - t) / kUs);
      t = std::max(t, now - kMs);
    }
  });
  probe.join();
  return Summarise(late);
}

struct ModeResult {
  std::string got;
  Stats stamp;
  int lost = 0;
};

ModeResult Measure(GateEmulator& emu, bool realtime, int edges) {
  PosixSerialPort port(GateEmulator::Device());
  port.SetRealtime(realtime);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> stamps;
  GateStatus first;
  bool haveStatus = false;
  port.SetEdgeSink([&](const GateEdge& e) {
    std::lock_guard lock(mutex);
    stamps.push_back(e.timeNs);
    changed.notify_all();
  });
  port.SetStatusSink([&](const GateStatus& s) {
    std::lock_guard lock(mutex);
    if (!haveStatus) first = s, haveStatus = true;
    changed.notify_all();
  });
  port.Open();
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return haveStatus; });
  }
  ModeResult result;
  result.got = WatcherPriorityText(first.priority);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> gap(2 * kMs, 6 * kMs);
  std::vector<double> diffs;
  bool level = false;
  for (int i = 0; i < edges; ++i) {
    emu.WatcherWaits();
    level = !level;
    const std::int64_t at = GateEmulator::NowNs() + gap(random);
    const std::int64_t applied = emu.Run({{at, level, {}}}).front();
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(5),
                          [&] { return stamps.size() == static_cast<std::size_t>(i + 1); })) {
      ++result.lost;
      break;
    }
    diffs.push_back(static_cast<double>(stamps.back() - applied) / kUs);
  }
  port.Close();
  emu.Set(false, false);
  result.stamp = Summarise(diffs);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  test::PreloadGateEmulator(argv);
  const int edges = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  GateEmulator emu;
  emu.Support(true, true);
  emu.Set(false, false);

  BusyCores busy(cores);
  std::printf(
      "gate watcher under load: %u busy threads at normal priority on %u cores, %d edges "
      "per mode, 2-6 ms apart\n",
      cores, cores, edges);
  std::printf("%-10s %-54s %8s %8s %8s\n", "watcher", "scheduling it got", "median", "p99", "max");
  for (const bool realtime : {true, false}) {
    const ModeResult r = Measure(emu, realtime, edges);
    std::printf("%-10s %-54s %8.1f %8.1f %8.1f   us, stamp minus true edge%s\n",
                realtime ? "real-time" : "normal", r.got.c_str(), r.stamp.median, r.stamp.p99,
                r.stamp.max, r.lost ? "  (an edge was not reported!)" : "");
  }
  const Stats rt = WakeUpLatency(true, 2000);
  const Stats normal = WakeUpLatency(false, 2000);
  std::printf("this machine's wake-up latency under the same load (us, 1 ms sleeps):\n");
  std::printf("  real-time thread: median %.1f, p99 %.1f, max %.1f\n", rt.median, rt.p99, rt.max);
  std::printf("  normal thread:    median %.1f, p99 %.1f, max %.1f\n", normal.median, normal.p99,
              normal.max);
  return 0;
}
