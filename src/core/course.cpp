#include "course.h"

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

namespace {
constexpr std::int64_t kReArmNs = 500'000'000;
}  // namespace

Course::Course(CourseHost& host, const MonotonicClock& clock) : host_(host), clock_(clock) {}

void Course::mSecTimer(bool start, std::int64_t atNs) {
  std::uint32_t minMs = 0, maxMs = 0;
  if (clock_.PeriodCaps(minMs, maxMs)) host_.ShowTimerInfo(minMs, maxMs);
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
  host_.SetResetEnabled(false);
  host_.SetMissedEnabled(true);
  next = msArmed;
  ResetStatistics();
  host_.SetDTR(true);
}

void Course::StartActions(TMeasureState& next, std::int64_t atNs) {
  host_.SetResetEnabled(true);
  host_.StartMaxMeasureTimer(atNs);
  next = msMeasuring;
  mSecTimer(true, atNs);
}

void Course::Commit(TMeasureState next) {
  if (next != FState) {
    FState = next;
    host_.DisplayState(FState);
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
    host_.SetDTR(false);
    host_.StopMaxMeasureTimer();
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
  host_.StopMaxMeasureTimer();
  host_.SetDTR(false);
  auto record = std::make_unique<TMeasurement>(FMeasureCount, FElapsedMs, host_.Now());
  TMeasurement& m = *record;
  m.SetDistance(duo ? 0 : host_.Distance());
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
  if (host_.UseNames()) m.SetName(host_.SelectedName());
  FMeasurements.push_back(std::move(record));
  host_.RunRecorded(m);
  host_.PublishResult(host_.DetailLine(m) + UnitSuffix(host_.SelectedUnit()));
  ++FMeasureCount;
  if (host_.AutoSelectNextName()) host_.SelectNextName();
  host_.DisplayAll();
  host_.ShowMeasurements(m);
  host_.SetPenaltyEnabled(true);
  host_.ShowRunCount(FMeasurements.size());
  host_.SetResetEnabled(false);
  host_.RefreshScoreBoard();
  if (host_.AutoArm()) {
    reArmPending_ = true;
    reArmDueNs_ = atNs + kReArmNs;
    host_.RestartQuickReloadTimer(atNs);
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
