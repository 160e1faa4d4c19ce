// A course's roles for tests: each role a small fake, every effect one line of a shared log in
// order, and every setting a plain field.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock.h"
#include "course.h"
#include "course_roles.h"
#include "gate_port.h"

namespace zelvora::coretest {

constexpr std::int64_t kNsPerMs = 1'000'000;

// Milliseconds (fractions allowed) as monotonic nanoseconds.
constexpr std::int64_t Ms(double ms) {
  // Adding 0.5 before truncation rounds to the nearest nanosecond for non-negative input:
  // Ms(100.2) is 100200000.
  return static_cast<std::int64_t>(ms * 1'000'000.0 + 0.5);
}

class FakeClock final : public MonotonicClock {
 public:
  std::int64_t NowNs() const override { return nowNs; }
  bool PeriodCaps(std::uint32_t& minMs, std::uint32_t& maxMs) const override {
    // Unknown caps return false and leave minMs and maxMs untouched.
    if (!capsKnown) return false;
    minMs = periodMin;
    maxMs = periodMax;
    return true;
  }

  // Tests set nowNs directly; it starts at 5000 s.
  std::int64_t nowNs = Ms(5'000'000);
  bool capsKnown = true;
  std::uint32_t periodMin = 1;
  std::uint32_t periodMax = 1000;
};

// Each role struct keeps a reference to this object, so a CourseFakes must outlive any Course
// built from its Roles() and must stay where it is while that course lives.
class CourseFakes {
 public:
  // Settings.
  bool autoArm = false;
  bool useNames = false;
  bool nextName = false;
  std::int32_t distance = 30;
  std::int32_t maxTime = 7;
  Unit unit = Unit::Kmh;
  std::string selectedName;
  TDateTime now = 45000.5;
  bool failDtr = false;  // the gate port refuses DTR writes

  // The course under test, when set: its state is noted when a run is handed on.
  const Course* course = nullptr;
  // One text line per effect, in the order the course caused them; Has() looks for an exact line.
  std::vector<std::string> log;
  // Every call the view took, by its name only: how often the view is disturbed.
  std::vector<std::string> viewCalls;
  // What the effects have left switched on.
  bool dtr = false;
  bool resetEnabled = false;
  bool maxTimerRunning = false;
  std::int64_t quickReloadDelayMs = -1;  // the re-arm timer's last start
  // The course's state at each run that reaches the outlet, filled only when course is set.
  std::vector<TMeasureState> stateWhenRecorded;
  std::vector<TMeasureState> statesToOutlet;

  bool Has(const std::string& line) const {
    for (const auto& l : log) {
      if (l == line) return true;
    }
    return false;
  }

  // Hands out references to the member fakes, with the lines fake by pointer; the clock comes from
  // the caller, so several courses can share one FakeClock.
  CourseRoles Roles(const MonotonicClock& clock) {
    return CourseRoles{view_, settings_, timers_, &lines_, clock, wall_, outlet_};
  }

 private:
  void Add(std::string line) { log.push_back(std::move(line)); }

  struct View final : CourseView {
    explicit View(CourseFakes& f) : f(f) {}
    void SetResetEnabled(bool on) override {
      f.viewCalls.push_back("SetResetEnabled");
      f.resetEnabled = on;
      f.Add(on ? "ResetEnabled 1" : "ResetEnabled 0");
    }
    void SetMissedEnabled(bool on) override {
      f.viewCalls.push_back("SetMissedEnabled");
      f.Add(on ? "MissedEnabled 1" : "MissedEnabled 0");
    }
    void ShowTimerInfo(std::uint32_t minMs, std::uint32_t maxMs) override {
      f.viewCalls.push_back("ShowTimerInfo");
      f.Add("TimerInfo " + std::to_string(minMs) + " " + std::to_string(maxMs));
    }
    void DisplayState(TMeasureState state) override {
      f.viewCalls.push_back("DisplayState");
      f.Add(std::string("State ") + StateName(state));
    }
    void RunRecorded(const TMeasurement& m, std::size_t count, bool selectNextName) override {
      f.viewCalls.push_back("RunRecorded");
      // Showing a run clears resetEnabled without a log line, so a test sees the reset control off
      // after a recorded run.
      f.resetEnabled = false;
      f.Add("Shown " + std::to_string(m.GetNumber()) + " of " + std::to_string(count) +
            (selectNextName ? ", next name" : ""));
    }
    void PenaltyAdded(const TMeasurement& m) override {
      f.viewCalls.push_back("PenaltyAdded");
      f.Add("Penalty shown " + std::to_string(m.GetNumber()));
    }
    void RunCorrected(const TMeasurement& m) override {
      f.viewCalls.push_back("RunCorrected");
      f.Add("Corrected shown " + std::to_string(m.GetNumber()));
    }
    // These two calls are counted in viewCalls only and add nothing to the log.
    void ShowGateCheck(bool) override { f.viewCalls.push_back("ShowGateCheck"); }
    void ShowJournalHealth(const std::string&) override {
      f.viewCalls.push_back("ShowJournalHealth");
    }
    CourseFakes& f;
  };

  struct Settings final : CourseSettings {
    explicit Settings(const CourseFakes& f) : f(f) {}
    bool AutoArm() const override { return f.autoArm; }
    // Fixed settings that tests cannot change: no auto save, normal mode, no RTS, a 5 s penalty
    // and a ";" separator.
    bool AutoSave() const override { return false; }
    bool UseNames() const override { return f.useNames; }
    bool AutoSelectNextName() const override { return f.nextName; }
    bool NormalMode() const override { return true; }
    bool UseRts() const override { return false; }
    std::int32_t Distance() const override { return f.distance; }
    std::int32_t MaxTimeSeconds() const override { return f.maxTime; }
    std::int32_t PenaltySeconds() const override { return 5; }
    Unit SelectedUnit() const override { return f.unit; }
    std::string SelectedName() const override { return f.selectedName; }
    std::string LogSeparator() const override { return ";"; }
    const CourseFakes& f;
  };

  struct Timers final : CourseTimers {
    explicit Timers(CourseFakes& f) : f(f) {}
    void StartMaxMeasure(std::int64_t delayMs) override {
      f.maxTimerRunning = true;
      f.Add("StartMax " + std::to_string(delayMs));
    }
    void StopMaxMeasure() override {
      f.maxTimerRunning = false;
      f.Add("StopMax");
    }
    // Returns the flag that the start and stop calls set, so the course sees the state of its own
    // max timer.
    bool MaxMeasureActive() const override { return f.maxTimerRunning; }
    void StartQuickReload(std::int64_t delayMs) override {
      // Only the last delay is kept.
      f.quickReloadDelayMs = delayMs;
      f.Add("QuickReload");
    }
    void StopQuickReload() override { f.Add("StopQuickReload"); }
    // Calls to the run-log retry timer are ignored and not logged.
    void StartRunLogRetry(std::int64_t) override {}
    void StopRunLogRetry() override {}
    CourseFakes& f;
  };

  struct Lines final : GateLines {
    explicit Lines(CourseFakes& f) : f(f) {}
    void SetDTR(bool on) override {
      if (f.failDtr) {
        f.Add("DTR failed");
        // Logs "DTR failed" first, then throws; the dtr flag keeps its old value.
        throw std::runtime_error("EscapeCommFunction function failed (win error code: 5)");
      }
      f.dtr = on;
      f.Add(on ? "DTR 1" : "DTR 0");
    }
    void SetRTS(bool on) override { f.Add(on ? "RTS 1" : "RTS 0"); }
    CourseFakes& f;
  };

  struct Wall final : WallClock {
    explicit Wall(const CourseFakes& f) : f(f) {}
    TDateTime Now() const override { return f.now; }
    const CourseFakes& f;
  };

  // The run log and the sinks, as one: what reaches them and in which state of the course.
  struct Outlet final : CourseOutlet {
    explicit Outlet(CourseFakes& f) : f(f) {}
    void RunRecorded(const TMeasurement& m) override {
      // Reads the course's state at the moment of recording, and only when course was set.
      if (f.course) f.stateWhenRecorded.push_back(f.course->State());
      f.Add("Recorded " + std::to_string(m.GetNumber()));
    }
    // States sent to the outlet are kept apart from the log.
    void StateChanged(TMeasureState state) override { f.statesToOutlet.push_back(state); }
    CourseFakes& f;
  };

  // Each fake is built with this object and declared after all the fields it reads.
  View view_{*this};
  Settings settings_{*this};
  Timers timers_{*this};
  Lines lines_{*this};
  Wall wall_{*this};
  Outlet outlet_{*this};
};

}  // namespace zelvora::coretest
