// A storm of gate edges through the real window and serial layer, under the gate-port emulator:
// an entry pulse, then the exit line changes 10,000 times a second for 5 s. Prints the run that
// the storm's first edge ended, how long a call posted to the GUI thread waits for its turn
// during the storm, and how long a close takes right after it.
//
//   gate_storm [edges per second] [seconds]   (default 10000 5; restarts itself with the
//                                              emulator preloaded)
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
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
#include "window_services.h"

namespace {

using namespace zelvora;
using test::GateEmulator;

constexpr std::int64_t kMs = 1'000'000;

// The window's port, counting the edges the watcher reports on their way to the window.
class CountedPort final : public test::ForwardingGatePort {
 public:
  using ForwardingGatePort::ForwardingGatePort;
  void SetEdgeSink(EdgeSink sink) override {
    port_.SetEdgeSink([this, sink = std::move(sink)](const GateEdge& edge) {
      ++edges;
      if (sink) sink(edge);
    });
  }

  std::atomic<long> edges{0};
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double ThreadCpuMs() {
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
         (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  test::PreloadGateEmulator(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const long rate = argc > 1 ? std::max(1L, std::atol(argv[1])) : 10'000;
  const long seconds = argc > 2 ? std::max(1L, std::atol(argv[2])) : 5;
  const long total = rate * seconds;
  const std::int64_t spacing = 1'000'000'000 / rate;

  const std::string root = bench::MakeBenchHome();
  if (root.empty()) return 1;

  QApplication app(argc, argv);
  GateEmulator emu;
  emu.Set(false, false);

  test::WindowTestServices base;
  bench::PrintErrorBoxes(base);
  PosixSerialPort serial(GateEmulator::Device());
  CountedPort port(serial);
  WindowServices services = base.For(port, root);
  Journal journal(Journal::DefaultDirectory(), root);  // on, as in the program
  services.journal = &journal;
  CourseWindow program(services);
  TForm1& form = program.window();
  form.show();

  // Round trips: a call posted to the GUI thread, answered there; one at a time, 5 ms apart.
  std::vector<double> trips;
  std::mutex mutex;
  std::condition_variable answered;
  std::atomic<bool> stormOn{true};
  std::thread prober([&] {
    while (stormOn) {
      bool done = false;
      const std::int64_t posted = GateEmulator::NowNs();
      QMetaObject::invokeMethod(
          &form,
          [&] {
            std::lock_guard lock(mutex);
            done = true;
            answered.notify_all();
          },
          Qt::QueuedConnection);
      std::unique_lock lock(mutex);
      answered.wait(lock, [&] { return done; });
      trips.push_back(static_cast<double>(GateEmulator::NowNs() - posted) / kMs);
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  // The storm, then a close requested at once.
  constexpr std::int64_t kRunNs = 345 * kMs + kMs / 2;
  std::int64_t runTrueNs = 0;
  double cpuBefore = 0, cpuAfter = 0, closeMs = 0, closeWaitMs = 0;
  std::string told;
  std::thread driver([&] {
    GateEmulator control;
    QMetaObject::invokeMethod(
        &form, [&] { cpuBefore = ThreadCpuMs(); }, Qt::QueuedConnection);
    // A run whose exit is the storm's first edge: an entry pulse, then the storm.
    const std::int64_t entry = GateEmulator::NowNs() + 5 * kMs;
    std::vector<GateEmulator::Step> steps = {{entry, {}, true}, {entry + 3 * kMs, {}, false}};
    std::int64_t t = entry + kRunNs;
    bool level = false;
    for (long sent = 0; sent < total;) {
      for (int i = 0; i < 500 && sent < total; ++i, ++sent, t += spacing) {
        steps.push_back({t, level = !level, {}});
      }
      const auto applied = control.Run(steps);
      if (runTrueNs == 0) runTrueNs = applied[2] - applied[0];
      steps.clear();
    }
    stormOn = false;
    prober.join();
    const std::int64_t requested = GateEmulator::NowNs();
    QMetaObject::invokeMethod(
        &form,
        [&, requested] {
          cpuAfter = ThreadCpuMs();
          told = form.GateStormLabel->text().toStdString();
          const std::int64_t start = GateEmulator::NowNs();
          closeWaitMs = static_cast<double>(start - requested) / kMs;
          form.close();
          closeMs = static_cast<double>(GateEmulator::NowNs() - start) / kMs;
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  });
  app.exec();
  driver.join();

  std::printf(
      "storm: %ld exit edges, %ld a second for %ld s, after an entry pulse; edges "
      "reported by the port: %ld of %ld\n",
      total, rate, seconds, port.edges.load(), total + 2);
  const auto& runs = form.course().Measurements();
  if (runs.empty()) {
    std::printf("the run ended by the storm's first edge was not recorded\n");
  } else {
    std::printf("run ended by the storm's first edge: recorded %d ms, true %.3f ms\n",
                runs.front()->RawTimeMs(), static_cast<double>(runTrueNs) / kMs);
  }
  std::printf("Diagnostics page at the storm's end: \"%s\"\n", told.c_str());
  std::printf("GUI thread busy during the storm: %.0f ms of CPU in %ld s\n", cpuAfter - cpuBefore,
              seconds);
  std::printf(
      "event round trip on the GUI thread (ms, %zu calls): median %.2f, p99 %.2f, max %.2f\n",
      trips.size(), Percentile(trips, 0.5), Percentile(trips, 0.99),
      trips.empty() ? 0.0 : *std::max_element(trips.begin(), trips.end()));
  std::printf("close right after the storm (ms): %.2f waiting for its turn + %.2f closing = %.2f\n",
              closeWaitMs, closeMs, closeWaitMs + closeMs);
  std::filesystem::remove_all(root);
  return 0;
}
