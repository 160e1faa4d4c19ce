// Runs through the real window on the real serial layer, under the gate-port emulator, with
// exactly known edge times, while the GUI thread is kept busy with bursts of up to 50 ms.
// Prints the recorded time minus the true interval, how late the handlers ran, edges lost or
// merged (from the emulator's own counters), each beside the machine's load and its wake-up
// latency over the same runs; and every run off by more than 1 ms with what explains it.
//
//   gate_timing [runs]   (default 200; restarts itself with the emulator preloaded)
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "clock.h"
#include "error_box.h"
#include "forwarding_gate_port.h"
#include "gate_emulator_client.h"
#include "journal.h"
#include "main_window.h"
#include "posix_serial_port.h"
#include "process_starter.h"
#include "result_feed.h"
#include "settings.h"
#include "window_services.h"

namespace {

using namespace zelvora;
using test::GateEmulator;

constexpr std::int64_t kUs = 1'000;
constexpr std::int64_t kMs = 1'000'000;

// The window's port, with a look at each edge on its way: the watcher's stamp, and when the GUI
// thread reaches the edge (a probe queued just ahead of the window's own hand-over).
class ProbedPort final : public test::ForwardingGatePort {
 public:
  ProbedPort(GatePort& port, QObject& gui) : ForwardingGatePort(port), gui_(gui) {}
  void SetEdgeSink(EdgeSink sink) override {
    port_.SetEdgeSink([this, sink = std::move(sink)](const GateEdge& edge) {
      {
        std::lock_guard lock(mutex);
        stamps.push_back(edge.timeNs);
      }
      QMetaObject::invokeMethod(
          &gui_,
          [this] {
            std::lock_guard lock(mutex);
            reached.push_back(SystemClock().NowNs());
          },
          Qt::QueuedConnection);
      if (sink) sink(edge);
    });
  }
  void SetStatusSink(StatusSink sink) override {
    port_.SetStatusSink([this, sink = std::move(sink)](const GateStatus& status) {
      if (status.kind == GateStatus::OrderUnknown) ++orderUnknown;
      if (sink) sink(status);
    });
  }
  std::mutex mutex;
  std::vector<std::int64_t> stamps;   // watcher's time per edge, in arrival order
  std::vector<std::int64_t> reached;  // GUI thread's time per edge
  std::atomic<int> orderUnknown{0};   // readings told to have both lines changed

 private:
  QObject& gui_;
};

struct Stats {
  double min, median, p99, max;
};

Stats Summarise(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0, 0};
  std::sort(v.begin(), v.end());
  const auto at = [&](double p) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  };
  return {v.front(), at(0.5), at(0.99), v.back()};
}

// The machine's own wake-up latency, measured all through the runs: a real-time thread (as the
// watcher, where the system allows) sleeping to a deadline every millisecond; how late it woke.
class LatencyProbe {
 public:
  void Start() {
    samples_.reserve(1 << 20);
    thread_ = std::thread([this] {
      sched_param param{};
      param.sched_priority = 10;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
      std::int64_t t = GateEmulator::NowNs();
      while (!stop_ && samples_.size() < samples_.capacity()) {
        t += kMs;
        const timespec ts{static_cast<time_t>(t / 1'000'000'000),
                          static_cast<long>(t % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        const std::int64_t now = GateEmulator::NowNs();
        samples_.push_back({t, now - t});
        t = std::max(t, now - kMs);  // after a stall, go on from now
      }
    });
  }
  void Stop() {
    stop_ = true;
    thread_.join();
  }
  Stats All() const {
    std::vector<double> late;
    for (const auto& s : samples_) late.push_back(static_cast<double>(s.lateNs) / kUs);
    return Summarise(late);
  }
  // The latest wake-up due between the two times, in nanoseconds.
  std::int64_t MaxLate(std::int64_t from, std::int64_t to) const {
    auto it = std::lower_bound(samples_.begin(), samples_.end(), from,
                               [](const Sample& s, std::int64_t t) { return s.dueNs < t; });
    std::int64_t most = 0;
    for (; it != samples_.end() && it->dueNs <= to; ++it) most = std::max(most, it->lateNs);
    return most;
  }

 private:
  struct Sample {
    std::int64_t dueNs, lateNs;
  };
  std::vector<Sample> samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The machine's load while the runs went on: the 1-minute load average and how busy all cores
// were, this benchmark's own share apart.
struct Load {
  double average = 0;
  double busyCores = 0;
  double ownCores = 0;
};

double LoadAverage() {
  double one = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// Busy and total jiffies of all cores.
std::pair<double, double> CpuJiffies() {
  double busy = 0, total = 0;
  if (FILE* f = std::fopen("/proc/stat", "r")) {
    double v[10] = {};
    if (std::fscanf(f, "cpu %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3],
                    &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) >= 8) {
      for (int i = 0; i < 8; ++i) total += v[i];
      busy = total - v[3] - v[4];  // all but idle and I/O wait
    }
    std::fclose(f);
  }
  return {busy, total};
}

double OwnCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  test::PreloadGateEmulator(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  const std::string root = bench::MakeBenchHome();
  if (root.empty()) return 1;

  QApplication app(argc, argv);
  GateEmulator emu;
  emu.Set(false, false);

  test::WindowTestServices base;
  bench::PrintErrorBoxes(base);
  const SystemClock& clock = base.clock;
  PosixSerialPort serial(GateEmulator::Device());
  QObject probe;
  ProbedPort port(serial, probe);
  WindowServices services = base.For(port, root);
  // The journal is on, as in the program, unless ZELVORA_BENCH_NO_JOURNAL is set (to compare).
  std::unique_ptr<Journal> journal;
  if (!getenv("ZELVORA_BENCH_NO_JOURNAL")) {
    journal = std::make_unique<Journal>(Journal::DefaultDirectory(), root);
    services.journal = journal.get();
  }
  CourseWindow program(services);
  TForm1& form = program.window();
  form.CheckBox1->setChecked(false);  // arm by hand: no 500 ms pause between runs
  form.CheckBox4->setChecked(false);
  form.show();

  // Busy bursts of 0 to 50 ms, 5 to 30 ms apart: a repaint of the huge result, a long list.
  std::mt19937 guiRandom(7);
  QTimer burst;
  burst.setSingleShot(true);
  QObject::connect(&burst, &QTimer::timeout, [&] {
    const std::int64_t until =
        clock.NowNs() + std::uniform_int_distribution<std::int64_t>(0, 50)(guiRandom) * kMs;
    while (clock.NowNs() < until) {
    }
    burst.start(std::uniform_int_distribution<int>(5, 30)(guiRandom));
  });
  burst.start(5);

  // What the emulator counted before the runs, and the machine's state.
  if (!emu.WatcherWaits()) std::fprintf(stderr, "the watcher does not wait\n");
  const GateEmulator::Stats before = emu.GetStats();
  const double loadBefore = LoadAverage();
  const auto [busy0, total0] = CpuJiffies();
  const double own0 = OwnCpuSeconds();
  LatencyProbe wakeProbe;
  wakeProbe.Start();

  // After each result: note it and arm for the next run.
  std::atomic<int> recorded{0};
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (static_cast<int>(form.course().Measurements().size()) > recorded) {
      form.Button1Click();
      ++recorded;
    }
  });
  watch.start(1);

  // The driver: each run is a DSR pulse, then a CTS pulse; pulses 100 us to 5 ms long. Most
  // intervals have a fraction of a millisecond between 0.2 and 0.8, the rest any fraction.
  struct Run {
    std::vector<std::int64_t> applied;  // DSR on, DSR off, CTS on, CTS off
    bool midFraction;
  };
  std::vector<Run> done;
  std::atomic<bool> finished{false};
  int stuck = 0;
  std::thread driver([&] {
    std::mt19937 random(11);
    GateEmulator control;
    for (int i = 0; i < runs; ++i) {
      const bool mid = i % 4 != 3;
      const std::int64_t wholeMs = std::uniform_int_distribution<std::int64_t>(80, 400)(random);
      const std::int64_t fraction =
          mid ? std::uniform_int_distribution<std::int64_t>(200, 800)(random) * kUs
              : std::uniform_int_distribution<std::int64_t>(0, 999)(random) * kUs;
      const auto pulse = [&] {
        return std::uniform_int_distribution<std::int64_t>(100, 5000)(random) * kUs;
      };
      const std::int64_t interval = wholeMs * kMs + fraction;
      const std::int64_t t0 = GateEmulator::NowNs() + 3 * kMs;
      Run run;
      run.midFraction = mid;
      run.applied = control.Run({{t0, {}, true},
                                 {t0 + pulse(), {}, false},
                                 {t0 + interval, true, {}},
                                 {t0 + interval + pulse(), false, {}}});
      done.push_back(run);
      const std::int64_t deadline = GateEmulator::NowNs() + 2000 * kMs;
      while (recorded <= i && GateEmulator::NowNs() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (recorded <= i) {
        ++stuck;  // an edge went missing: start afresh
        QMetaObject::invokeMethod(
            &form, [&] { form.Button2Click(); }, Qt::BlockingQueuedConnection);
        recorded = i + 1;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  app.exec();
  driver.join();
  burst.stop();
  watch.stop();
  wakeProbe.Stop();
  const GateEmulator::Stats after = emu.GetStats();
  const auto [busy1, total1] = CpuJiffies();
  const double cores = static_cast<double>(std::thread::hardware_concurrency());
  const double jiffies = total1 - total0;
  Load load;
  load.average = std::max(loadBefore, LoadAverage());
  load.busyCores = jiffies > 0 ? (busy1 - busy0) / jiffies * cores : 0;
  load.ownCores =
      jiffies > 0 ? (OwnCpuSeconds() - own0) * sysconf(_SC_CLK_TCK) / jiffies * cores : 0;
  const Stats wake = wakeProbe.All();

  // The stamps per edge, when every edge came (else the runs cannot be matched edge by edge).
  std::vector<std::int64_t> trueEdges;
  for (const Run& r : done) trueEdges.insert(trueEdges.end(), r.applied.begin(), r.applied.end());
  std::vector<std::int64_t> stamps, reached;
  {
    std::lock_guard lock(port.mutex);
    stamps = port.stamps;
    reached = port.reached;
  }
  const bool matched = stamps.size() == trueEdges.size();

  // Recorded time minus true interval, per run; a run off by more than 1 ms is explained when
  // the machine woke this benchmark's own probe about as late near the edge that was late.
  std::vector<double> diff, latency, stampLate;
  int notCut = 0, midRuns = 0, offByMore = 0, unexplained = 0;
  std::vector<std::string> offRuns;
  const auto& ms = form.course().Measurements();
  for (std::size_t i = 0; i < done.size() && i < ms.size(); ++i) {
    const std::int64_t trueNs = done[i].applied[2] - done[i].applied[0];
    const std::int32_t rec = ms[i]->RawTimeMs();
    const double off = static_cast<double>(rec) - static_cast<double>(trueNs) / kMs;
    diff.push_back(off);
    if (done[i].midFraction) {
      ++midRuns;
      notCut += rec != trueNs / kMs;
    }
    if (std::abs(off) <= 1.0) continue;
    ++offByMore;
    char line[400];
    if (!matched) {
      ++unexplained;
      std::snprintf(line, sizeof line, "  run %zu: %+.3f ms; edges missing, not matched", i, off);
      offRuns.push_back(line);
      continue;
    }
    const std::size_t entry = 4 * i, exit = 4 * i + 2;
    const std::int64_t entryLate = stamps[entry] - trueEdges[entry];
    const std::int64_t exitLate = stamps[exit] - trueEdges[exit];
    const std::size_t late = entryLate > exitLate ? entry : exit;
    const std::int64_t machine =
        wakeProbe.MaxLate(trueEdges[late] - 2 * kMs, stamps[late] + 2 * kMs);
    const bool explained = machine >= std::max(entryLate, exitLate) - kMs;
    unexplained += !explained;
    std::snprintf(line, sizeof line,
                  "  run %zu: %+.3f ms; entry stamped %.3f ms late, exit %.3f ms late; this "
                  "machine's wake-up latency near the %s edge: %.3f ms -> %s",
                  i, off, static_cast<double>(entryLate) / kMs, static_cast<double>(exitLate) / kMs,
                  late == entry ? "entry" : "exit", static_cast<double>(machine) / kMs,
                  explained ? "explained by the machine" : "NOT explained");
    offRuns.push_back(line);
  }
  if (matched) {
    for (std::size_t k = 0; k < stamps.size(); ++k) {
      stampLate.push_back(static_cast<double>(stamps[k] - trueEdges[k]) / kUs);
      if (k < reached.size()) {
        latency.push_back(static_cast<double>(reached[k] - trueEdges[k]) / kMs);
      }
    }
  }
  const Stats d = Summarise(diff), l = Summarise(latency), st = Summarise(stampLate);
  // Beside every figure: the machine's load and its own wake-up latency over the same runs.
  char beside[200];
  std::snprintf(beside, sizeof beside,
                "   [load %.2f, cores busy %.2f of %.0f (this benchmark %.2f); wake-up latency "
                "median %.0f us, p99 %.0f us, max %.2f ms]",
                load.average, load.busyCores, cores, load.ownCores, wake.median, wake.p99,
                wake.max / 1000);
  const long edges = after.edges - before.edges;
  std::printf("runs: %zu recorded of %d driven (runs restarted after a missing edge: %d)%s\n",
              ms.size(), runs, stuck, beside);
  std::printf(
      "recorded minus true interval (ms): min %+.3f, median %+.3f, p99 %+.3f, max %+.3f%s\n", d.min,
      d.median, d.p99, d.max, beside);
  std::printf("runs with fraction 0.2-0.8 not equal to the interval cut to whole ms: %d of %d%s\n",
              notCut, midRuns, beside);
  std::printf(
      "runs off by more than 1 ms: %d, not explained by the machine's wake-up latency: "
      "%d%s\n",
      offByMore, unexplained, beside);
  for (const std::string& line : offRuns) std::printf("%s\n", line.c_str());
  std::printf("edge stamp minus true edge (us): median %.1f, p99 %.1f, max %.1f%s\n", st.median,
              st.p99, st.max, beside);
  std::printf("edge to handler on the busy GUI thread (ms): median %.2f, p99 %.2f, max %.2f%s\n",
              l.median, l.p99, l.max, beside);
  std::printf("this machine's wake-up latency (us): median %.1f, p99 %.1f, max %.1f%s\n",
              wake.median, wake.p99, wake.max, beside);
  // From the emulator's own counters: what the program was given, reading by reading.
  std::printf(
      "edges lost: %ld of %ld made; merged: %ld edges came several to one reading, in %ld "
      "of the watcher's %ld readings; readings with both lines changed: %ld (told: %d)%s\n",
      edges - static_cast<long>(stamps.size()), edges, after.mergedEdges - before.mergedEdges,
      after.mergedReads - before.mergedReads, after.reads - before.reads,
      after.bothLines - before.bothLines, port.orderUnknown.load(), beside);
  form.FormClose();
  std::filesystem::remove_all(root);
  return 0;
}
