// Records many runs through the real window and prints what one more run costs the GUI thread.
//
//   record_runs [runs] [event]   (default 10000; run with QT_QPA_PLATFORM=offscreen or on a
//                                display). With "event", an event is open: each run is also
//                                committed to the event file, with a competitor and a round.
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_home.h"
#include "clock.h"
#include "error_box.h"
#include "event_desk.h"
#include "journal.h"
#include "main_window.h"
#include "process_starter.h"
#include "result_feed.h"
#include "simulated_gate_port.h"
#include "window_services.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  using namespace zelvora;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10000;
  const bool withEvent = argc > 2 && std::string(argv[2]) == "event";

  QTemporaryDir dir;
  SimulatedGatePort port;
  test::WindowTestServices base;
  bench::PrintErrorBoxes(base);
  const SystemClock& clock = base.clock;
  WindowServices services = base.For(port, dir.path().toStdString(),
                                     dir.filePath(QStringLiteral("zelvora.ini")).toStdString());
  // The journal is on, as in the program: every run is appended as it is recorded.
  Journal journal(dir.filePath(QStringLiteral("state")).toStdString(), services.workingFolder);
  services.journal = &journal;
  services.eventDesk = withEvent;

  CourseWindow program(services);
  TForm1& window = program.window();
  window.CheckBox1->setChecked(false);  // arm by hand: no 500 ms wait between runs
  window.CheckBox4->setChecked(false);  // no history file at the end
  window.show();
  QCoreApplication::processEvents();
  EventDesk* desk = program.app().Desk();
  if (withEvent) {
    // Beside the history files, on the same disk; a field of 100 in one round.
    const std::string error =
        desk->Create(dir.filePath(QStringLiteral("bench.zev")).toStdString(), "Bench");
    ImportPreview field;
    for (int i = 1; i <= 100; ++i) {
      field.rows.push_back({std::to_string(i), "Competitor " + std::to_string(i), "Open", ""});
    }
    if (!error.empty() || !desk->Import(field).empty() || !desk->AddRound("Round 1").empty()) {
      std::fprintf(stderr, "record_runs: no event: %s\n", error.c_str());
      return 1;
    }
    const std::int64_t round = desk->Rounds().front().id;
    std::vector<std::int64_t> order;
    for (const EventCompetitor& c : desk->Competitors()) order.push_back(c.id);
    desk->SetCurrentRound(round);
    desk->SetStartOrder(round, order);
  }

  using Clock = std::chrono::steady_clock;
  std::vector<double> lastMs;
  const int measured = std::min(runs, 500);
  for (int i = 0; i < runs; ++i) {
    const std::int64_t t0 = clock.NowNs();
    window.ComPort1DSRChange(t0);
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    // The exit edge records the run; the queued layout and paint work is part of its cost.
    window.ComPort1CTSChange(t0 + 1'234'500'000LL + (i % 997) * 1'000'000LL);
    QCoreApplication::processEvents();
    const auto end = Clock::now();
    if (withEvent && i % 100 == 0) desk->SelectCompetitor(desk->Competitors().front().id);
    if (i >= runs - measured) {
      lastMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    window.Button1Click();
  }
  std::sort(lastMs.begin(), lastMs.end());
  const auto pct = [&](double p) {
    return lastMs[std::min(lastMs.size() - 1, static_cast<std::size_t>(p * lastMs.size()))];
  };
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("runs recorded: %d%s (status bar shows %s)\n", runs,
              withEvent ? " with an event open" : "", window.StatusText(3).c_str());
  std::printf(
      "GUI-thread time to record one run, last %d runs: median %.2f ms, p99 %.2f ms, "
      "max %.2f ms\n",
      measured, pct(0.5), pct(0.99), lastMs.back());
  std::printf("peak memory (max RSS): %.1f MB\n", usage.ru_maxrss / 1024.0);
  window.FormClose();  // retires the journal
  return 0;
}
