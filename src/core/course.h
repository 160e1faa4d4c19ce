// The course: states, stopwatch and the two state machines that turn gate events into runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "measurement.h"

namespace zelvora {

enum TMeasureState : std::uint8_t { msIdle = 0, msArmed = 1, msMeasuring = 2, msDisplaying = 3 };
enum TGateEvent : std::uint8_t {
  geReset = 0,
  geArm = 1,
  geEntry = 2,
  geExit = 3,
  geTimeout = 4,
  geMissed = 5
};

const char* StateName(TMeasureState state);  // "IDLE" ... or "UNKNOWN"

enum class Unit : std::uint8_t { Kmh, Mph, Sec, None };
const char* UnitSuffix(Unit unit);  // ",KMH", ",MPH", ",SEC" or ""

// What the course reads from and does to its surroundings (the window, the port, the feed).
// The window implements it; tests use a recording fake.
class CourseHost {
 public:
  virtual ~CourseHost() = default;

  // Settings, read at the moment they are needed.
  virtual bool AutoArm() const = 0;
  virtual bool UseNames() const = 0;
  virtual bool AutoSelectNextName() const = 0;
  virtual std::int32_t Distance() const = 0;
  virtual Unit SelectedUnit() const = 0;
  virtual std::string SelectedName() const = 0;  // empty when nothing is selected
  virtual std::string DetailLine(const TMeasurement& m) const = 0;
  virtual TDateTime Now() const = 0;

  // Effects.
  virtual void ShowTimerInfo(std::uint32_t minMs, std::uint32_t maxMs) = 0;
  virtual void SetDTR(bool on) = 0;  // may throw GateError
  virtual void SetResetEnabled(bool on) = 0;
  virtual void SetMissedEnabled(bool on) = 0;
  virtual void SetPenaltyEnabled(bool on) = 0;
  // Starts the longest-run timer so that it fires its interval after startNs.
  virtual void StartMaxMeasureTimer(std::int64_t startNs) = 0;
  virtual void StopMaxMeasureTimer() = 0;
  // Restarts the re-arm timer so that it fires 500 ms after resultNs.
  virtual void RestartQuickReloadTimer(std::int64_t resultNs) = 0;
  virtual void RunRecorded(const TMeasurement& m) = 0;  // appended to the list (journal)
  virtual void PublishResult(const std::string& text) = 0;
  virtual void SelectNextName() = 0;
  virtual void DisplayAll() = 0;
  virtual void ShowMeasurements(const TMeasurement& m) = 0;
  virtual void ShowRunCount(std::size_t count) = 0;
  virtual void RefreshScoreBoard() = 0;
  virtual void DisplayState(TMeasureState state) = 0;
};

class Course {
 public:
  Course(CourseHost& host, const MonotonicClock& clock);

  // One event; `atNs` is when it happened on the monotonic clock (the gate edge's time).
  void StateMachine(TGateEvent e, std::int64_t atNs);
  void StateMachine(TGateEvent e) { StateMachine(e, clock_.NowNs()); }
  void DuoStateMachine(TGateEvent e, std::int64_t atNs);
  void DuoStateMachine(TGateEvent e) { DuoStateMachine(e, clock_.NowNs()); }

  void mSecTimer(bool start, std::int64_t atNs);
  void ResetStatistics() { FElapsedMs = 0; }

  // "PENALTY": adds to the newest run; returns it, or nullptr when there is none.
  TMeasurement* AddPenaltyToLast(std::int32_t ms);
  // Remark typed into row `row` of the list (row 1 = newest); false when the row has no run.
  bool SetRemarkOfRow(int row, const std::string& text);
  TMeasurement* RunAtRow(int row) const;

  // Re-adopts runs kept from an earlier session of this process (journal replay).
  void AdoptRun(std::unique_ptr<TMeasurement> m);

  TMeasureState State() const { return FState; }
  std::int32_t ElapsedMs() const { return FElapsedMs; }
  std::int32_t MeasureCount() const { return FMeasureCount; }
  std::uint32_t GetStartTick() const { return StartTick; }
  std::uint32_t GetStopTick() const { return StopTick; }
  // The gate that started the current Duo run; geReset (0) before the first.
  TGateEvent GetDuoStartGate() const { return DuoStartGate; }
  const std::vector<std::unique_ptr<TMeasurement>>& Measurements() const { return FMeasurements; }

 private:
  void ArmActions(TMeasureState& next);
  void StartActions(TMeasureState& next, std::int64_t atNs);
  void RecordResult(TGateEvent e, bool duo, TMeasureState& next, std::int64_t atNs);
  void Commit(TMeasureState next);
  bool ReArmDue(TGateEvent e, std::int64_t atNs) const;

  CourseHost& host_;
  const MonotonicClock& clock_;
  TMeasureState FState = msIdle;
  std::int32_t FElapsedMs = 0;
  std::int32_t FMeasureCount = 0;
  std::uint32_t StartTick = 0;
  std::uint32_t StopTick = 0;
  std::int64_t startNs_ = 0;
  TGateEvent DuoStartGate = geReset;
  // The re-arm that "Auto arm" asked for at the last result, due 500 ms after it on the edge
  // clock; settled by the next arming or reset.
  bool reArmPending_ = false;
  std::int64_t reArmDueNs_ = 0;
  std::vector<std::unique_ptr<TMeasurement>> FMeasurements;
};

}  // namespace zelvora
