// Runs through the real window on the real serial layer, under the gate-port emulator, with
// exactly known edge times, while the GUI thread is kept busy with bursts of up to 50 ms.
// Prints the recorded time minus the true interval, how late the handlers ran, and edges lost.
//
//   gate_timing [runs]   (default 200; restarts itself with the emulator preloaded)
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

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
#include <thread>
#include <vector>

#include "clock.h"
#include "error_box.h"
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
class ProbedPort final : public GatePort {
 public:
  ProbedPort(GatePort& port, QObject& gui) : port_(port), gui_(gui) {}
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
  void SetStatusSink(StatusSink sink) override { port_.SetStatusSink(std::move(sink)); }
  void Open() override { port_.Open(); }
  bool IsOpen() const override { return port_.IsOpen(); }
  void SetDTR(bool on) override { port_.SetDTR(on); }
  void SetRTS(bool on) override { port_.SetRTS(on); }
  void Close() override { port_.Close(); }
  std::string Name() const override { return port_.Name(); }

  std::mutex mutex;
  std::vector<std::int64_t> stamps;   // watcher's time per edge, in arrival order
  std::vector<std::int64_t> reached;  // GUI thread's time per edge

 private:
  GatePort& port_;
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

// The machine's own wake-up latency, for scale: a real-time thread (as the watcher, where the
// system allows) sleeping 1 ms at a time; what it overshoots by, in microseconds.
Stats WakeUpLatency() {
  std::vector<double> late;
  std::thread probe([&late] {
    sched_param param{};
    param.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    for (int i = 0; i < 1000; ++i) {
      const std::int64_t t = GateEmulator::NowNs() + kMs;
      const timespec ts{static_cast<time_t>(t / 1'000'000'000),
                        static_cast<long>(t % 1'000'000'000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      late.push_back(static_cast<double>(GateEmulator::NowNs() - t) / kUs);
    }
  });
  probe.join();
  return Summarise(late);
}

}  // namespace

int main(int argc, char** argv) {
  test::PreloadGateEmulator(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  char pattern[] = "/tmp/zelvora-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string root = pattern;
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  setenv("XDG_STATE_HOME", root.c_str(), 1);

  const Stats wake = WakeUpLatency();
  QApplication app(argc, argv);
  SetErrorBoxHook([](const std::string&, const std::string& text) {
    std::fprintf(stderr, "error box: %s\n", text.c_str());
  });
  GateEmulator emu;
  emu.Set(false, false);

  test::WindowTestServices base;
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
  TForm1 form(services);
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

  // Recorded time minus true interval, per run.
  std::vector<double> diff, latency, stampLate;
  int notCut = 0, midRuns = 0, offByMore = 0;
  const auto& ms = form.course().Measurements();
  for (std::size_t i = 0; i < done.size() && i < ms.size(); ++i) {
    const std::int64_t trueNs = done[i].applied[2] - done[i].applied[0];
    const std::int32_t rec = ms[i]->RawTimeMs();
    diff.push_back(static_cast<double>(rec) - static_cast<double>(trueNs) / kMs);
    if (done[i].midFraction) {
      ++midRuns;
      notCut += rec != trueNs / kMs;
    }
    offByMore += std::abs(static_cast<double>(rec) - static_cast<double>(trueNs) / kMs) > 1.0;
  }
  std::vector<std::int64_t> trueEdges;
  for (const Run& r : done) trueEdges.insert(trueEdges.end(), r.applied.begin(), r.applied.end());
  std::size_t seen = 0;
  {
    std::lock_guard lock(port.mutex);
    seen = port.stamps.size();
    if (seen == trueEdges.size()) {
      for (std::size_t k = 0; k < seen; ++k) {
        stampLate.push_back(static_cast<double>(port.stamps[k] - trueEdges[k]) / kUs);
        if (k < port.reached.size()) {
          latency.push_back(static_cast<double>(port.reached[k] - trueEdges[k]) / kMs);
        }
      }
    }
  }
  const Stats d = Summarise(diff), l = Summarise(latency), s = Summarise(stampLate);
  std::printf("runs: %zu recorded of %d driven (runs restarted after a missing edge: %d)\n",
              ms.size(), runs, stuck);
  std::printf("recorded minus true interval (ms): min %+.3f, median %+.3f, p99 %+.3f, max %+.3f\n",
              d.min, d.median, d.p99, d.max);
  std::printf("runs with fraction 0.2-0.8 not equal to the interval cut to whole ms: %d of %d\n",
              notCut, midRuns);
  std::printf("runs off by more than 1 ms: %d\n", offByMore);
  std::printf("edge stamp minus true edge (us): median %.1f, p99 %.1f, max %.1f\n", s.median, s.p99,
              s.max);
  std::printf("edge to handler on the busy GUI thread (ms): median %.2f, p99 %.2f, max %.2f\n",
              l.median, l.p99, l.max);
  std::printf("for scale, this machine's wake-up latency (us): median %.1f, p99 %.1f, max %.1f\n",
              wake.median, wake.p99, wake.max);
  std::printf("edges lost: %lld of %zu\n",
              static_cast<long long>(trueEdges.size()) - static_cast<long long>(seen),
              trueEdges.size());
  form.FormClose();
  std::filesystem::remove_all(root);
  return 0;
}
