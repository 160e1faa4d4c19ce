// A course's surroundings for tests: every effect becomes one line of a log, in order, and
// every setting is a plain field.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock.h"
#include "course.h"

namespace zelvora::coretest {

// One millisecond in the nanoseconds that MonotonicClock reports; FakeTimers multiplies
// whole-millisecond delays by it.
constexpr std::int64_t kNsPerMs = 1'000'000;

// Milliseconds (fractions allowed) as monotonic nanoseconds.
constexpr std::int64_t Ms(double ms) {
  // Adding 0.5 before the truncating cast rounds positive values to the nearest nanosecond:
  // Ms(1.5) gives 1,500,000, and Ms(0.0000006) gives 0.6 + 0.5 = 1.1, so 1.
  return static_cast<std::int64_t>(ms * 1'000'000.0 + 0.5);
}

// Time moves only when a test writes nowNs. PeriodCaps reports the timer period range unless
// capsKnown is false.
class FakeClock final : public MonotonicClock {
 public:
  std::int64_t NowNs() const override { return nowNs; }
  bool PeriodCaps(std::uint32_t& minMs, std::uint32_t& maxMs) const override {
    // When the caps are unknown, the caller's minMs and maxMs are left as they were.
    if (!capsKnown) return false;
    minMs = periodMin;
    maxMs = periodMax;
    return true;
  }

  // Starts 5,000,000 ms (5e12 ns) into the clock rather than at zero.
  std::int64_t nowNs = Ms(5'000'000);
  bool capsKnown = true;
  std::uint32_t periodMin = 1;
  std::uint32_t periodMax = 1000;
};

// Every effect the course asks for becomes one string appended to `log`, in call order; each
// setting the course reads is a public field returned as it stands.
class FakeCourseHost final : public CourseHost {
 public:
  // Settings.
  bool autoArm = false;
  bool useNames = false;
  bool nextName = false;
  std::int32_t distance = 30;
  Unit unit = Unit::Kmh;
  std::string selectedName;
  TDateTime now = 45000.5;
  bool failDtr = false;  // the gate port refuses DTR writes

  // The course under test, when set: its state is noted at the moment of publishing.
  const Course* course = nullptr;
  std::vector<std::string> log;
  // What the effects have left switched on.
  bool dtr = false;
  bool resetEnabled = false;
  bool maxTimerRunning = false;
  std::int64_t quickReloadFromNs = 0;  // the result the re-arm timer counts from
  // One entry per PublishResult call made while `course` is set.
  std::vector<TMeasureState> stateWhenPublished;

  // True if any log line equals `line` exactly; neither order nor repeats are checked.
  bool Has(const std::string& line) const {
    for (const auto& l : log) {
      if (l == line) return true;
    }
    return false;
  }

  bool AutoArm() const override { return autoArm; }
  bool UseNames() const override { return useNames; }
  bool AutoSelectNextName() const override { return nextName; }
  std::int32_t Distance() const override { return distance; }
  Unit SelectedUnit() const override { return unit; }
  std::string SelectedName() const override { return selectedName; }
  // Fields always joined by ";" in the order number, name, speed, seconds, remark.
  std::string DetailLine(const TMeasurement& m) const override {
    return "#" + std::to_string(m.GetNumber()) + ";" + m.GetName() + ";" + m.KmhStr() + ";" +
           m.SecStr() + ";" + m.GetRemark();
  }
  TDateTime Now() const override { return now; }

  void ShowTimerInfo(std::uint32_t minMs, std::uint32_t maxMs) override {
    Add("TimerInfo " + std::to_string(minMs) + " " + std::to_string(maxMs));
  }
  void SetDTR(bool on) override {
    // The attempt is logged, then the throw leaves `dtr` at its previous value, so a test can see
    // both that the write was tried and that the line did not change.
    if (failDtr) {
      Add("DTR failed");
      throw std::runtime_error("EscapeCommFunction function failed (win error code: 5)");
    }
    dtr = on;
    Add(on ? "DTR 1" : "DTR 0");
  }
  void SetResetEnabled(bool on) override {
    resetEnabled = on;
    Add(on ? "ResetEnabled 1" : "ResetEnabled 0");
  }
  void SetMissedEnabled(bool on) override { Add(on ? "MissedEnabled 1" : "MissedEnabled 0"); }
  void SetPenaltyEnabled(bool on) override { Add(on ? "PenaltyEnabled 1" : "PenaltyEnabled 0"); }
  void StartMaxMeasureTimer(std::int64_t startNs) override {
    maxTimerRunning = true;
    Add("StartMax " + std::to_string(startNs));
  }
  void StopMaxMeasureTimer() override {
    maxTimerRunning = false;
    Add("StopMax");
  }
  // Only "QuickReload" goes to the log; the result it counts from is kept in quickReloadFromNs for
  // a test to check.
  void RestartQuickReloadTimer(std::int64_t resultNs) override {
    quickReloadFromNs = resultNs;
    Add("QuickReload");
  }
  void RunRecorded(const TMeasurement& m) override {
    Add("RunRecorded " + std::to_string(m.GetNumber()));
  }
  void PublishResult(const std::string& text) override {
    // The course's state is taken before the log line is added, so it is the state at the moment
    // of publishing, not after.
    if (course) stateWhenPublished.push_back(course->State());
    Add("Publish " + text);
  }
  void SelectNextName() override { Add("SelectNextName"); }
  void DisplayAll() override { Add("DisplayAll"); }
  void ShowMeasurements(const TMeasurement& m) override {
    Add("ShowMeasurements " + std::to_string(m.GetNumber()));
  }
  void ShowRunCount(std::size_t count) override { Add("RunCount " + std::to_string(count)); }
  void RefreshScoreBoard() override { Add("RefreshScoreBoard"); }
  void DisplayState(TMeasureState state) override { Add(std::string("State ") + StateName(state)); }

 private:
  // Takes the line by value and moves it into the log.
  void Add(std::string line) { log.push_back(std::move(line)); }
};

}  // namespace zelvora::coretest
