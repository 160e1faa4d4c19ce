#include "course.h"

#include <algorithm>

#include "course_roles.h"
#include "gate_port.h"

namespace zelvora {

const char* StateName(TMeasureState state) {
  switch (state) {
    case msIdle:
      return "IDLE";
    case msArmed:
      return "ARMED";
    case msMeasuring:
      return "MEASURING";
    case msDisplaying:
      return "DISPLAYING";
    default:
      return "UNKNOWN";
  }
}

const char* UnitSuffix(Unit unit) {
  switch (unit) {
    case Unit::Kmh:
      return ",KMH";
    case Unit::Mph:
      return ",MPH";
    case Unit::Sec:
      return ",SEC";
    case Unit::None:
      break;
  }
  return "";
}

std::int64_t MaxMeasureDelayMs(std::int32_t limitSeconds, std::int64_t startNs,
                               std::int64_t nowNs) {
  const std::int64_t late = (nowNs - startNs) / 1'000'000;
  return std::max<std::int64_t>(0, std::int64_t{limitSeconds} * 1000 - late);
}

std::int64_t QuickReloadDelayMs(std::int64_t resultNs, std::int64_t nowNs) {
  const std::int64_t late = (nowNs - resultNs) / 1'000'000;
  return std::clamp<std::int64_t>(kQuickReloadMs - late, 0, kQuickReloadMs);
}

namespace {
constexpr std::int64_t kReArmNs = kQuickReloadMs * 1'000'000;
}  // namespace

Course::Course(const CourseRoles& roles) : roles_(roles) {}

void Course::SetDTR(bool on) {
  if (roles_.lines) roles_.lines->SetDTR(on);
}

void Course::mSecTimer(bool start, std::int64_t atNs) {
  std::uint32_t minMs = 0, maxMs = 0;
  if (roles_.clock.PeriodCaps(minMs, maxMs)) roles_.view.ShowTimerInfo(minMs, maxMs);
  const auto tick = static_cast<std::uint32_t>(static_cast<std::uint64_t>(atNs) / 1'000'000);
  if (start) {
    StartTick = tick;
    startNs_ = atNs;
    FElapsedMs = 0;
  } else {
    StopTick = tick;
    // The edge-to-edge interval at full precision, then cut to whole milliseconds; kept in
    // 32 bits with wrap-around like the tick counters.
    const auto ms = static_cast<std::uint64_t>(atNs - startNs_) / 1'000'000;
    FElapsedMs = static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
  }
}

void Course::ArmActions(TMeasureState& next) {
  roles_.view.SetResetEnabled(false);
  roles_.view.SetMissedEnabled(true);
  next = msArmed;
  entryNs_ = 0;
  ResetStatistics();
  SetDTR(true);
}

void Course::StartActions(TMeasureState& next, std::int64_t atNs) {
  roles_.view.SetResetEnabled(true);
  roles_.timers.StartMaxMeasure(
      MaxMeasureDelayMs(roles_.settings.MaxTimeSeconds(), atNs, roles_.clock.NowNs()));
  next = msMeasuring;
  mSecTimer(true, atNs);
  entryNs_ = atNs;
}

void Course::Commit(TMeasureState next) {
  if (next != FState) {
    FState = next;
    roles_.view.DisplayState(FState);
    roles_.outlet.StateChanged(FState);
  }
}

// The re-arm timer runs on the GUI thread and may fire tens of milliseconds late; an event
// stamped 500 ms or more after the result finds the course armed all the same.
bool Course::ReArmDue(TGateEvent e, std::int64_t atNs) const {
  return reArmPending_ && e != geArm && e != geReset && atNs >= reArmDueNs_ &&
         (FState == msIdle || FState == msDisplaying);
}

void Course::StateMachine(TGateEvent e, std::int64_t atNs) {
  if (ReArmDue(e, atNs)) StateMachine(geArm, reArmDueNs_);
  if (e == geArm || e == geReset) reArmPending_ = false;
  TMeasureState next = FState;
  if (e == geReset) {
    mSecTimer(false, atNs);
    next = msIdle;
    SetDTR(false);
    roles_.timers.StopMaxMeasure();
  }
  if (FState == msIdle && e == geArm) ArmActions(next);
  if (FState == msArmed) {
    if (e == geEntry) {
      StartActions(next, atNs);
    } else if (e == geMissed) {
      // Recorded in this same call by the next block, without a start.
      FState = msMeasuring;
    }
  }
  if (FState == msMeasuring && (e == geExit || e == geTimeout || e == geMissed)) {
    RecordResult(e, false, next, atNs);
  }
  if (FState == msDisplaying && e == geArm) ArmActions(next);
  Commit(next);
}

void Course::DuoStateMachine(TGateEvent e, std::int64_t atNs) {
  if (ReArmDue(e, atNs)) DuoStateMachine(geArm, reArmDueNs_);
  if (e == geArm || e == geReset) reArmPending_ = false;
  TMeasureState next = FState;
  const bool gate = e == geEntry || e == geExit;
  switch (FState) {
    case msIdle:
    case msDisplaying:
      if (e == geArm) ArmActions(next);
      break;
    case msArmed:
      if (gate) {
        DuoStartGate = e;
        StartActions(next, atNs);
      }
      break;
    case msMeasuring:
      if ((gate && e != DuoStartGate) || e == geTimeout) RecordResult(e, true, next, atNs);
      break;
    default:
      break;
  }
  Commit(next);
}

void Course::RecordResult(TGateEvent e, bool duo, TMeasureState& next, std::int64_t atNs) {
  mSecTimer(false, atNs);
  roles_.timers.StopMaxMeasure();
  SetDTR(false);
  const CourseSettings& settings = roles_.settings;
  auto record = std::make_unique<TMeasurement>(FMeasureCount, FElapsedMs, roles_.wallClock.Now());
  TMeasurement& m = *record;
  m.SetDistance(duo ? 0 : settings.Distance());
  m.SetTest(testRuns_);
  // The edges for the run's clip: a timeout or MISSED ends it at that moment, which still
  // shows what happened; a run MISSED while armed has no entry and gets no clip.
  m.SetEdges(entryNs_, entryNs_ != 0 ? atNs : 0);
  entryNs_ = 0;
  if (e == geTimeout) {
    next = msIdle;
    m.SetTimedOut();
    m.SetRemark("\"TIMEOUT\" ");
  } else if (e == geMissed) {
    next = msIdle;
    m.SetMissed();
    m.SetRemark("\"MISSED\" ");
  } else {
    next = msDisplaying;
  }
  // With no line selected the run simply has no name, as with "Use Names" cleared.
  if (settings.UseNames()) m.SetName(settings.SelectedName());
  FMeasurements.push_back(std::move(record));
  // Logged and published before anything is shown, while the state still reads as before.
  roles_.outlet.RunRecorded(m);
  ++FMeasureCount;
  roles_.view.RunRecorded(m, FMeasurements.size(), settings.AutoSelectNextName());
  if (settings.AutoArm()) {
    reArmPending_ = true;
    reArmDueNs_ = atNs + kReArmNs;
    // The course counts the same way (ReArmDue): an entry edge after that finds it armed even
    // when this timer fires late.
    roles_.timers.StartQuickReload(QuickReloadDelayMs(atNs, roles_.clock.NowNs()));
  }
}

TMeasurement* Course::AddPenaltyToLast(std::int32_t ms) {
  if (FMeasurements.empty()) return nullptr;
  TMeasurement* m = FMeasurements.back().get();
  m->AddPenalty(ms);
  return m;
}

TMeasurement* Course::RunAtRow(int row) const {
  const auto n = static_cast<int>(FMeasurements.size());
  if (row < 1 || row > n) return nullptr;
  return FMeasurements[n - row].get();
}

bool Course::SetRemarkOfRow(int row, const std::string& text) {
  TMeasurement* m = RunAtRow(row);
  if (!m) return false;
  m->SetRemark(text);
  return true;
}

void Course::AdoptRun(std::unique_ptr<TMeasurement> m) {
  FMeasurements.push_back(std::move(m));
  FMeasureCount = static_cast<std::int32_t>(FMeasurements.size());
}

}  // namespace zelvora
