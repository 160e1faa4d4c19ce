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

// The re-arm after a result with "Auto arm".
inline constexpr std::int64_t kQuickReloadMs = 500;

// What the longest-run timer is set to when the run began at `startNs` and it is `nowNs`:
// the limit counts from the entry edge, not from when the report was handled.
std::int64_t MaxMeasureDelayMs(std::int32_t limitSeconds, std::int64_t startNs, std::int64_t nowNs);
// The same for the re-arm timer: 500 ms from the result's edge, never more.
std::int64_t QuickReloadDelayMs(std::int64_t resultNs, std::int64_t nowNs);

class CourseView;
class CourseSettings;
class CourseTimers;
class GateLines;

/// @brief Where the course's news goes besides the view: the run log and the result sinks.
class CourseOutlet {
 public:
  virtual ~CourseOutlet() = default;
  // A run was recorded; it is already the newest of the course's runs.
  virtual void RunRecorded(const TMeasurement& m) = 0;
  // The course moved to `state`.
  virtual void StateChanged(TMeasureState state) = 0;
};

/// @brief What a course works with; every reference must outlive the course.
struct CourseRoles {
  CourseView& view;
  const CourseSettings& settings;  // read at the moment each is needed
  CourseTimers& timers;
  GateLines* lines;  // DTR; none: no gate port. A refused write throws, ending the event.
  const MonotonicClock& clock;
  const WallClock& wallClock;
  CourseOutlet& outlet;
};

class Course {
 public:
  explicit Course(const CourseRoles& roles);

  // One event; `atNs` is when it happened on the monotonic clock (the gate edge's time).
  void StateMachine(TGateEvent e, std::int64_t atNs);
  void StateMachine(TGateEvent e) { StateMachine(e, roles_.clock.NowNs()); }
  void DuoStateMachine(TGateEvent e, std::int64_t atNs);
  void DuoStateMachine(TGateEvent e) { DuoStateMachine(e, roles_.clock.NowNs()); }

  void mSecTimer(bool start, std::int64_t atNs);
  void ResetStatistics() { FElapsedMs = 0; }

  // "PENALTY": adds to the newest run; returns it, or nullptr when there is none.
  TMeasurement* AddPenaltyToLast(std::int32_t ms);
  // Remark typed into row `row` of the list (row 1 = newest); false when the row has no run.
  bool SetRemarkOfRow(int row, const std::string& text);
  TMeasurement* RunAtRow(int row) const;
  // While on, each run recorded is flagged as a test run (TMeasurement::IsTest).
  void SetTestRuns(bool on) { testRuns_ = on; }
  bool TestRuns() const { return testRuns_; }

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

  void SetDTR(bool on);

  CourseRoles roles_;
  TMeasureState FState = msIdle;
  std::int32_t FElapsedMs = 0;
  std::int32_t FMeasureCount = 0;
  std::uint32_t StartTick = 0;
  std::uint32_t StopTick = 0;
  std::int64_t startNs_ = 0;
  // The entry edge of the run being timed, for its clip; 0 while none (MISSED while armed).
  std::int64_t entryNs_ = 0;
  TGateEvent DuoStartGate = geReset;
  // The re-arm that "Auto arm" asked for at the last result, due 500 ms after it on the edge
  // clock; settled by the next arming or reset.
  bool testRuns_ = false;
  bool reArmPending_ = false;
  std::int64_t reArmDueNs_ = 0;
  std::vector<std::unique_ptr<TMeasurement>> FMeasurements;
};

}  // namespace zelvora
