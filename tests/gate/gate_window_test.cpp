// The window on the real serial layer under the emulator: DTR, RTS, timing at the edge, unplug.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "clock.h"
#include "emulated_window_test.h"
#include "error_box.h"
#include "gate_emulator_client.h"
#include "main_window.h"
#include "measurement.h"
#include "posix_serial_port.h"
#include "process_starter.h"
#include "result_feed.h"
#include "settings.h"
#include "widgets.h"
#include "window_services.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using test::GateEmulator;

constexpr std::int64_t kMs = 1'000'000;

class GateWindowTest : public test::EmulatedWindowTest {
 protected:
  void SetUp() override {
    EmulatedWindowTest::SetUp();
    emu_.Release("gap");
    emu_.Release("intr");
    emu_.Set(false, false);
  }

  TForm1& Start(bool useRts) {
    // No history files: two closes within a second would find the name taken.
    return Show(
        "[Settings]\nAutoSave=0\n[Hardware]\nUse RTS=" + std::to_string(useRts ? 1 : 0) + "\n",
        [](PosixSerialPort& port, WindowServices&) { port.SetReopenInterval(50ms); });
  }
};

TEST_F(GateWindowTest, RtsIsSetOnceAtStartUpFromTheSetting) {
  for (const bool useRts : {false, true}) {
    SCOPED_TRACE(useRts ? "Use RTS=1" : "Use RTS=0");
    Start(useRts);
    const auto lines = emu_.Get();
    EXPECT_EQ(lines.rts, useRts);
    EXPECT_TRUE(lines.dtr) << "ARMED after start-up";
    // The box has no handler: a change acts at the next start only.
    form_->CheckBox6->setChecked(!useRts);
    QCoreApplication::processEvents();
    EXPECT_EQ(emu_.Get().rts, useRts);
    form_->close();
    EXPECT_FALSE(emu_.Get().dtr) << "the close resets the course";
    form_.reset();
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(GateWindowTest, DtrFollowsTheCourseAndABusyWindowDoesNotChangeTheRun) {
  TForm1& form = Start(false);
  const Course& course = form.course();
  ASSERT_EQ(course.State(), msArmed);
  EXPECT_TRUE(emu_.Get().dtr);

  // Both gate pulses fall while the GUI thread runs no events at all (it waits on the emulator
  // here, then sleeps): both are handled back to back, long after the edges. Timed at the
  // handling, the run would be about 0 ms; timed at the edges it is the interval. The bound
  // leaves room for a watcher woken late on a busy machine; the benchmark gate_timing shows
  // the precision (under 1 ms).
  const std::int64_t entry = GateEmulator::NowNs() + 5 * kMs;
  const std::int64_t interval = 345 * kMs + kMs / 2;
  const auto applied = emu_.Run({{entry, {}, true},
                                 {entry + 3 * kMs, {}, false},
                                 {entry + interval, true, {}},
                                 {entry + interval + 3 * kMs, false, {}}});
  std::this_thread::sleep_for(100ms);  // the busy window, not a wait for a condition
  ASSERT_TRUE(Until([&] { return course.Measurements().size() == 1; }));
  const std::int64_t trueMs = (applied[2] - applied[0]) / kMs;
  EXPECT_NEAR(course.Measurements().back()->RawTimeMs(), trueMs, 100);
  EXPECT_EQ(course.State(), msDisplaying);
  EXPECT_FALSE(emu_.Get().dtr);

  form.Button1Click();  // ARM
  EXPECT_TRUE(emu_.Get().dtr);
  emu_.Set({}, true);
  ASSERT_TRUE(Until([&] { return course.State() == msMeasuring; }));
  EXPECT_TRUE(emu_.Get().dtr);
  form.Button2Click();  // RESET: reset, then arm again
  EXPECT_EQ(course.State(), msArmed);
  EXPECT_TRUE(emu_.Get().dtr);
  form.Button3Click();  // MISSED from ARMED: recorded, IDLE
  EXPECT_EQ(course.State(), msIdle);
  EXPECT_FALSE(emu_.Get().dtr);
  EXPECT_TRUE(boxes_.empty());
}

std::string Change(GateLine line, bool level) {
  return std::string(line == GateLine::Cts ? " cts=" : " dsr=") + (level ? "1" : "0");
}

// An edge falls between the watcher's last reading and the start of its wait, which therefore
// misses it; another comes while the guard interrupts that wait. The run is still the
// edge-to-edge interval cut to whole milliseconds.
TEST_F(GateWindowTest, AnEdgeTheWaitMissedAndOneDuringTheInterruptTimeTheRun) {
  struct Edge {
    GateLine line;
    bool level;
  };
  const auto C = GateLine::Cts;
  const auto D = GateLine::Dsr;
  const struct {
    const char* name;
    Edge wake, missed, during;  // the edge that opens the gap, the one in it, the one after
    std::int64_t afterNs;       // the second edge this long after the missed one
    bool runStartsDuring;       // else the missed edge starts the run and the second ends it
  } cases[] = {
      // The last run's exit pulse ends in the gap and the next competitor enters meanwhile.
      {"exit pulse ends in the gap", {C, true}, {C, false}, {D, true}, 10 * kMs + kMs / 2, true},
      {"entry in the gap", {C, true}, {D, true}, {C, false}, 20 * kMs + kMs / 2, false},
  };
  TForm1& form = Start(false);
  const Course& course = form.course();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu_.Set(false, false);
    QTest::qWait(10);
    form.Button2Click();  // RESET: ARMED
    ASSERT_TRUE(emu_.WatcherWaits());
    const std::size_t runs = course.Measurements().size();

    emu_.Hold("gap");
    emu_.Hold("intr");
    emu_.Set(c.wake.line == C ? std::optional<bool>(c.wake.level) : std::nullopt,
             c.wake.line == D ? std::optional<bool>(c.wake.level) : std::nullopt);
    ASSERT_TRUE(emu_.Parked("gap"));
    const std::int64_t missed =
        std::stoll(emu_.Send({"set" + Change(c.missed.line, c.missed.level)})[0]);
    emu_.Release("gap");
    ASSERT_TRUE(emu_.Parked("intr"));
    const std::int64_t during = std::stoll(emu_.Send(
        {"at " + std::to_string(missed + c.afterNs) + Change(c.during.line, c.during.level),
         "release intr"})[0]);

    std::int64_t start = missed, stop = during;
    if (c.runStartsDuring) {
      // This run ends at an exit pulse of its own.
      const std::int64_t exit = during + 123 * kMs + kMs / 2;
      start = during;
      stop =
          emu_.Run({{during + 3 * kMs, {}, false}, {exit, true, {}}, {exit + kMs, false, {}}})[1];
    }
    ASSERT_TRUE(Until([&] { return course.Measurements().size() == runs + 1; }));
    const TMeasurement& run = *course.Measurements().back();
    EXPECT_FALSE(run.IsTimedOut());
    EXPECT_NEAR(run.RawTimeMs(), (stop - start) / kMs, 1);
  }
  EXPECT_TRUE(boxes_.empty());
}

// A watcher woken late finds a whole entry pulse and a whole exit pulse in one reading. Which
// came first is unknown: the exit is taken first, as always, so the run is not ended by it and
// times out; the Diagnostics page says so and counts such readings.
TEST_F(GateWindowTest, BothGatesInOneReadingAreToldOnTheDiagnosticsPage) {
  TForm1& form = Start(false);
  const Course& course = form.course();
  form.TrackBar2->setValue(1);  // a longest run of 1 s
  EXPECT_TRUE(form.GateNotice->text().isEmpty());
  ASSERT_TRUE(emu_.WatcherWaits());

  emu_.Send({"set dsr=1 dsr=0 cts=1 cts=0"});
  ASSERT_TRUE(Until([&] { return !form.GateNotice->text().isEmpty(); }));
  const std::string notice = form.GateNotice->text().toStdString();
  EXPECT_NE(notice.find("order is unknown"), std::string::npos) << notice;
  EXPECT_NE(notice.find("(1 time)"), std::string::npos) << notice;
  EXPECT_EQ(course.State(), msMeasuring);
  ASSERT_TRUE(Until([&] { return course.Measurements().size() == 1; }));
  EXPECT_TRUE(course.Measurements().back()->IsTimedOut());

  // The next run is timed as ever and the notice stays until another such reading.
  form.Button1Click();
  const std::int64_t entry = GateEmulator::NowNs() + 2 * kMs;
  const auto applied = emu_.Run({{entry, {}, true},
                                 {entry + kMs, {}, false},
                                 {entry + 87 * kMs + kMs / 2, true, {}},
                                 {entry + 88 * kMs, false, {}}});
  ASSERT_TRUE(Until([&] { return course.Measurements().size() == 2; }));
  EXPECT_NEAR(course.Measurements().back()->RawTimeMs(), (applied[2] - applied[0]) / kMs, 1);
  EXPECT_EQ(form.GateNotice->text().toStdString(), notice);
  emu_.Set(false, false);
  form.Button1Click();
  ASSERT_TRUE(emu_.WatcherWaits());
  emu_.Send({"set cts=1 dsr=1"});
  ASSERT_TRUE(Until([&] { return form.GateNotice->text().contains(QStringLiteral("(2 times)")); }));

  // Its place on the page, clear of everything else there, with room for its text.
  QWidget* page = form.GateNotice->parentWidget();
  EXPECT_EQ(form.GateNotice->geometry(), QRect(200, 188, 500, 40));
  EXPECT_LE(form.GateNotice->heightForWidth(500), 40);
  for (QWidget* other : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (other == form.GateNotice) continue;
    EXPECT_FALSE(other->geometry().intersects(form.GateNotice->geometry()))
        << other->metaObject()->className();
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(GateWindowTest, UnplugIsToldOnceAndTheCourseGoesOnAfterReplug) {
  TForm1& form = Start(true);
  const Course& course = form.course();
  const int opens = emu_.Get().opens;
  const QString device = QString::fromStdString(GateEmulator::Device());
  // The status bar tells the port in use and its state, as the operator sees it during a run.
  ASSERT_TRUE(Until([&] { return form.StatusBar1->portText() == "Port: " + device + " open"; }))
      << form.StatusBar1->portText().toStdString();
  emu_.Unplug();
  ASSERT_TRUE(Until([&] { return !boxes_.empty(); }));
  QTest::qWait(300);  // several reopen attempts
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("lost"), std::string::npos) << boxes_[0];
  EXPECT_EQ(form.StatusBar1->portText(), "Port: " + device + " LOST");
  EXPECT_TRUE(form.GatePortInfo->text().startsWith("In use: " + device + ", LOST\n"))
      << form.GatePortInfo->text().toStdString();

  emu_.Replug();
  ASSERT_TRUE(Until([&] { return emu_.Get().opens == opens + 1; }));
  ASSERT_TRUE(Until([&] { return emu_.Get().dtr; })) << "ARMED: DTR restored";
  EXPECT_TRUE(Until([&] { return form.StatusBar1->portText() == "Port: " + device + " open"; }));
  EXPECT_TRUE(emu_.Get().rts);
  emu_.Set({}, true);
  ASSERT_TRUE(Until([&] { return course.State() == msMeasuring; }));
  EXPECT_EQ(boxes_.size(), 1u);
}

// A chattering exit gate: every edge still reaches the course with its own time, yet the window
// keeps answering its other events while the edges come. The storm lasts until the window has
// answered a call posted in the middle of it and shows the storm on the Diagnostics page; a
// window that took the storm edge by edge would answer only once the storm was over.
TEST_F(GateWindowTest, AStormOfExitEdgesLeavesTheWindowAnsweringAndRunsAroundItExact) {
  TForm1& form = Start(false);
  const Course& course = form.course();
  ASSERT_EQ(course.State(), msArmed);

  std::atomic<bool> stop{false}, stormOver{false};
  std::atomic<int> edgesSent{0};
  std::vector<std::int64_t> firstApplied;
  const std::int64_t entry = GateEmulator::NowNs() + 5 * kMs;
  const std::int64_t interval = 345 * kMs + kMs / 2;
  std::thread driver([&] {
    GateEmulator emu;  // a connection of its own, served beside the test's
    // The run's entry pulse, then the exit line changes every 100 us from the end of the run on:
    // its first edge ends the run.
    std::vector<GateEmulator::Step> steps = {{entry, {}, true}, {entry + 3 * kMs, {}, false}};
    std::int64_t t = entry + interval;
    bool level = false;
    const std::int64_t deadline = GateEmulator::NowNs() + 20'000 * kMs;
    while (!stop && t < deadline) {
      for (int i = 0; i < 200; ++i, t += 100'000) steps.push_back({t, level = !level, {}});
      const auto applied = emu.Run(steps);
      if (firstApplied.empty()) firstApplied = applied;
      edgesSent += static_cast<int>(steps.size());
      steps.clear();
      t = std::max(t, GateEmulator::NowNs() + 100'000);
    }
    stormOver = true;
  });

  // Well into the storm, with edges queued for the window, post a call behind them.
  while (edgesSent < 1000 && !stormOver) std::this_thread::sleep_for(1ms);
  bool answeredInStorm = false, answered = false;
  QMetaObject::invokeMethod(
      &form,
      [&] {
        answered = true;
        answeredInStorm = !stormOver;
      },
      Qt::QueuedConnection);
  const QRegularExpression told(QStringLiteral("^exit gate: \\d+ edges in the last second$"));
  const bool shown =
      Until([&] { return answered && told.match(form.GateStormLabel->text()).hasMatch(); }, 20s);
  stop = true;
  driver.join();
  EXPECT_TRUE(answeredInStorm) << "the window answered only after the storm";
  EXPECT_TRUE(shown) << form.GateStormLabel->text().toStdString();

  // The run ended at the storm's first edge, taken at its own time: the window handled the entry
  // and that edge back to back, long after both, so timed at the handling the run would be about
  // 0 ms. The bound leaves room for a watcher woken late on a busy machine; the benchmark
  // gate_storm shows the precision.
  ASSERT_EQ(course.Measurements().size(), 1u);
  EXPECT_NEAR(course.Measurements()[0]->RawTimeMs(), (firstApplied[2] - firstApplied[0]) / kMs,
              100);
  EXPECT_EQ(course.State(), msDisplaying);

  // The storm line goes once a second has passed without one; the next run is exact again.
  EXPECT_TRUE(Until([&] { return form.GateStormLabel->text().isEmpty(); }, 10s));
  form.Button1Click();  // ARM
  emu_.Set(false, {});  // the exit line at rest before the run
  const std::int64_t next = GateEmulator::NowNs() + 5 * kMs;
  const auto applied = emu_.Run({{next, {}, true},
                                 {next + 3 * kMs, {}, false},
                                 {next + interval, true, {}},
                                 {next + interval + 3 * kMs, false, {}}});
  ASSERT_TRUE(Until([&] { return course.Measurements().size() == 2; }));
  EXPECT_NEAR(course.Measurements()[1]->RawTimeMs(), (applied[2] - applied[0]) / kMs, 100);
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace zelvora
