#include "course.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_course.h"

namespace zelvora {
namespace {

using coretest::CourseFakes;
using coretest::FakeClock;
using coretest::kNsPerMs;
using coretest::Ms;
using Log = std::vector<std::string>;

constexpr std::int64_t kWrapNs = (std::int64_t{1} << 32) * kNsPerMs;  // the 2^32 ms tick wrap

class CourseTest : public ::testing::Test {
 protected:
  CourseTest() { fakes.course = &course; }

  // Arms (from IDLE or DISPLAYING) and times one completed run from start to stop.
  // The entry is handled 1.5 ms after its edge.
  const TMeasurement& RecordRun(std::int64_t startNs, std::int64_t stopNs) {
    course.StateMachine(geArm, startNs - Ms(100));
    clock.nowNs = startNs + Ms(1.5);
    course.StateMachine(geEntry, startNs);
    course.StateMachine(geExit, stopNs);
    return *course.Measurements().back();
  }

  // Brings the course into `state` the way the events would; DISPLAYING after one more run.
  void DriveTo(TMeasureState state) {
    course.StateMachine(geReset, Ms(10));
    if (state == msIdle) return;
    course.StateMachine(geArm, Ms(20));
    if (state == msArmed) return;
    course.StateMachine(geEntry, Ms(1000));
    if (state == msMeasuring) return;
    // With "Auto arm" the re-arm falls due at 2300 ms, after the events the tables send.
    course.StateMachine(geExit, Ms(1800));
  }

  FakeClock clock;
  CourseFakes fakes;
  Course course{fakes.Roles(clock)};
};

// ---------------------------------------------------------------------------------------------
// The transition table: every state against every event.

enum class Outcome { Nothing, StateOnly, Completed, TimedOut, Missed };

struct Transition {
  TMeasureState from;
  TGateEvent event;
  TMeasureState to;
  Outcome outcome;
};

std::string Name(const Transition& t) {
  static const char* const kEvents[] = {"Reset", "Arm", "Entry", "Exit", "Timeout", "Missed"};
  return std::string(StateName(t.from)) + "_" + kEvents[t.event];
}

class NormalTransition : public CourseTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(NormalTransition, ReachesItsStateAndRecordsOnlyWhereTheTableSays) {
  const Transition& t = GetParam();
  fakes.autoArm = true;
  DriveTo(t.from);
  ASSERT_EQ(course.State(), t.from);
  const std::size_t runsBefore = course.Measurements().size();
  fakes.log.clear();

  course.StateMachine(t.event, Ms(2234.5));  // MEASURING began at 1000 ms

  EXPECT_EQ(course.State(), t.to);
  const bool records = t.outcome == Outcome::Completed || t.outcome == Outcome::TimedOut ||
                       t.outcome == Outcome::Missed;
  ASSERT_EQ(course.Measurements().size(), runsBefore + (records ? 1 : 0));
  EXPECT_EQ(course.MeasureCount(), static_cast<std::int32_t>(course.Measurements().size()));
  EXPECT_EQ(fakes.Has("QuickReload"), records);

  if (t.outcome == Outcome::Nothing) {
    EXPECT_EQ(fakes.log, Log{});
    return;
  }
  // Gate port and longest-run timer follow the state.
  const bool live = t.to == msArmed || t.to == msMeasuring;
  EXPECT_EQ(fakes.dtr, live);
  EXPECT_EQ(fakes.maxTimerRunning, t.to == msMeasuring);
  if (t.event != geReset) {
    EXPECT_EQ(fakes.resetEnabled, t.to == msMeasuring);
  }
  if (t.to != t.from) {
    EXPECT_EQ(fakes.log.back(), std::string("State ") + StateName(t.to));
  }
  // Only the direct way into MEASURING is ever shown; a missed run passes it silently.
  EXPECT_EQ(fakes.Has("State MEASURING"), t.to == msMeasuring);
  if (!records) return;

  const TMeasurement& m = *course.Measurements().back();
  EXPECT_EQ(m.GetNumber(), static_cast<std::int32_t>(runsBefore));
  EXPECT_EQ(m.IsTimedOut(), t.outcome == Outcome::TimedOut);
  EXPECT_EQ(m.IsMissed(), t.outcome == Outcome::Missed);
  switch (t.outcome) {
    case Outcome::Completed:
      EXPECT_EQ(m.GetRemark(), "");
      EXPECT_EQ(m.SecStr(), "1.234");
      EXPECT_EQ(m.KmhStr(), "87.52");
      break;
    case Outcome::TimedOut:
      EXPECT_EQ(m.GetRemark(), "\"TIMEOUT\" ");
      EXPECT_EQ(m.SecStr(), "30.000");
      EXPECT_EQ(m.KmhStr(), "0.00");
      break;
    default:
      EXPECT_EQ(m.GetRemark(), "\"MISSED\" ");
      EXPECT_EQ(m.SecStr(), "30.000");
      EXPECT_EQ(m.KmhStr(), "0.00");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalTransition,
    ::testing::Values(Transition{msIdle, geReset, msIdle, Outcome::StateOnly},
                      Transition{msIdle, geArm, msArmed, Outcome::StateOnly},
                      Transition{msIdle, geEntry, msIdle, Outcome::Nothing},
                      Transition{msIdle, geExit, msIdle, Outcome::Nothing},
                      Transition{msIdle, geTimeout, msIdle, Outcome::Nothing},
                      Transition{msIdle, geMissed, msIdle, Outcome::Nothing},
                      Transition{msArmed, geReset, msIdle, Outcome::StateOnly},
                      Transition{msArmed, geArm, msArmed, Outcome::Nothing},
                      Transition{msArmed, geEntry, msMeasuring, Outcome::StateOnly},
                      Transition{msArmed, geExit, msArmed, Outcome::Nothing},
                      Transition{msArmed, geTimeout, msArmed, Outcome::Nothing},
                      Transition{msArmed, geMissed, msIdle, Outcome::Missed},
                      Transition{msMeasuring, geReset, msIdle, Outcome::StateOnly},
                      Transition{msMeasuring, geArm, msMeasuring, Outcome::Nothing},
                      Transition{msMeasuring, geEntry, msMeasuring, Outcome::Nothing},
                      Transition{msMeasuring, geExit, msDisplaying, Outcome::Completed},
                      Transition{msMeasuring, geTimeout, msIdle, Outcome::TimedOut},
                      Transition{msMeasuring, geMissed, msIdle, Outcome::Missed},
                      Transition{msDisplaying, geReset, msIdle, Outcome::StateOnly},
                      Transition{msDisplaying, geArm, msArmed, Outcome::StateOnly},
                      Transition{msDisplaying, geEntry, msDisplaying, Outcome::Nothing},
                      Transition{msDisplaying, geExit, msDisplaying, Outcome::Nothing},
                      Transition{msDisplaying, geTimeout, msDisplaying, Outcome::Nothing},
                      Transition{msDisplaying, geMissed, msDisplaying, Outcome::Nothing}),
    [](const ::testing::TestParamInfo<Transition>& info) { return Name(info.param); });

// ---------------------------------------------------------------------------------------------
// The recording sequence.

TEST_F(CourseTest, RecordingHandsTheRunOnBeforeShowingItAndShowsTheStateLast) {
  fakes.autoArm = true;
  fakes.useNames = true;
  fakes.nextName = true;
  fakes.selectedName = "Ann";

  course.StateMachine(geArm, Ms(100));
  EXPECT_EQ(fakes.log, (Log{"ResetEnabled 0", "MissedEnabled 1", "DTR 1", "State ARMED"}));

  // Each event is handled a little after its edge: the timers count from the edge.
  fakes.log.clear();
  clock.nowNs = Ms(1005.0);
  course.StateMachine(geEntry, Ms(1001.9));
  EXPECT_EQ(fakes.log,
            (Log{"ResetEnabled 1", "StartMax 6997", "TimerInfo 1 1000", "State MEASURING"}));

  fakes.log.clear();
  clock.nowNs = Ms(2300.2);
  course.StateMachine(geExit, Ms(2236.1));
  EXPECT_EQ(fakes.log, (Log{"TimerInfo 1 1000", "StopMax", "DTR 0", "Recorded 0",
                            "Shown 0 of 1, next name", "QuickReload", "State DISPLAYING"}));
  EXPECT_EQ(fakes.quickReloadDelayMs, 436);
  // Handed on while the course still reads MEASURING.
  EXPECT_EQ(fakes.stateWhenRecorded, std::vector<TMeasureState>{msMeasuring});
  EXPECT_EQ(fakes.statesToOutlet, (std::vector<TMeasureState>{msArmed, msMeasuring, msDisplaying}));

  const TMeasurement& m = *course.Measurements().back();
  EXPECT_EQ(m.GetStamp(), fakes.now);
  EXPECT_EQ(m.GetName(), "Ann");
  EXPECT_EQ(course.MeasureCount(), 1);
}

TEST_F(CourseTest, MissedWhileArmedRecordsAtOnceWithoutStartingAndWithoutShowingMeasuring) {
  course.StateMachine(geArm, Ms(100));
  fakes.log.clear();
  course.StateMachine(geMissed, Ms(400));
  EXPECT_EQ(fakes.log, (Log{"TimerInfo 1 1000", "StopMax", "DTR 0", "Recorded 0", "Shown 0 of 1",
                            "State IDLE"}));
}

// However it ends and whichever machine times it, a run reaches the view in one call; the
// other calls of that event are the stopwatch's reading and the new state.
TEST_F(CourseTest, OneRunIsOneCallOfTheView) {
  const struct {
    const char* name;
    bool duo;
    std::vector<TGateEvent> before;  // from IDLE, up to the event that ends the run
    TGateEvent end;
  } cases[] = {
      {"normal", false, {geArm, geEntry}, geExit},
      {"normal, timed out", false, {geArm, geEntry}, geTimeout},
      {"normal, missed while measuring", false, {geArm, geEntry}, geMissed},
      {"normal, missed while armed", false, {geArm}, geMissed},
      {"Duo from the entry", true, {geArm, geEntry}, geExit},
      {"Duo from the exit", true, {geArm, geExit}, geEntry},
      {"Duo, timed out", true, {geArm, geEntry}, geTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.autoArm = true;
    fakes.nextName = true;
    course.StateMachine(geReset, Ms(10));
    const auto send = [&](TGateEvent e, std::int64_t atNs) {
      if (c.duo) {
        course.DuoStateMachine(e, atNs);
      } else {
        course.StateMachine(e, atNs);
      }
    };
    std::int64_t t = Ms(100);
    for (const TGateEvent e : c.before) send(e, t += Ms(100));
    const std::size_t runs = course.Measurements().size();
    fakes.viewCalls.clear();
    fakes.log.clear();

    send(c.end, t + Ms(1234));

    ASSERT_EQ(course.Measurements().size(), runs + 1);
    EXPECT_EQ(fakes.viewCalls, (Log{"ShowTimerInfo", "RunRecorded", "DisplayState"}));
    EXPECT_TRUE(fakes.Has("Shown " + std::to_string(runs) + " of " + std::to_string(runs + 1) +
                          ", next name"));
  }
}

TEST_F(CourseTest, ReArmTimerRestartsOnlyWithAutoArm) {
  for (const TGateEvent end : {geExit, geTimeout, geMissed}) {
    for (const bool autoArm : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "event " << static_cast<int>(end) << " auto arm " << autoArm);
      fakes.autoArm = autoArm;
      DriveTo(msMeasuring);
      fakes.log.clear();
      course.StateMachine(end, Ms(1800));
      EXPECT_EQ(fakes.Has("QuickReload"), autoArm);
      EXPECT_EQ(fakes.log.back().rfind("State ", 0), 0u);  // the state still comes last
    }
  }
}

// The re-arm timer may fire late; the course is armed from 500 ms after the result on the
// edge clock all the same. The result here is at 1800 ms, so the re-arm is due at 2300 ms.
TEST_F(CourseTest, ReArmFollowsTheEdgeClockWhateverTheTimerDoes) {
  const struct {
    const char* name;
    TGateEvent end;  // how the run before ended
    bool autoArm;
    TGateEvent before;  // an event before the edge, none when geArm
    double edgeMs;      // the entry edge
    bool starts;        // whether the entry edge starts a run
  } cases[] = {
      {"run, due", geExit, true, geArm, 2300, true},
      {"run, a timer 47 ms late", geExit, true, geArm, 2346.9, true},
      {"run, just before due", geExit, true, geArm, 2299.999, false},
      {"timed out, due", geTimeout, true, geArm, 2300, true},
      {"missed, due", geMissed, true, geArm, 2300, true},
      {"no auto arm", geExit, false, geArm, 2400, false},
      {"reset before", geExit, true, geReset, 2400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.autoArm = c.autoArm;
    DriveTo(msMeasuring);
    fakes.quickReloadDelayMs = -1;
    clock.nowNs = Ms(1830);
    course.StateMachine(c.end, Ms(1800));
    EXPECT_EQ(fakes.quickReloadDelayMs, c.autoArm ? 470 : -1);
    if (c.before != geArm) course.StateMachine(c.before, Ms(2100));
    fakes.log.clear();

    clock.nowNs = Ms(c.edgeMs);
    course.StateMachine(geEntry, Ms(c.edgeMs));
    if (!c.starts) {
      EXPECT_NE(course.State(), msMeasuring);
      EXPECT_EQ(fakes.log, Log{});
      continue;
    }
    EXPECT_EQ(course.State(), msMeasuring);
    // Armed as the timer would have armed it (DTR up, ARMED shown), then started at the edge.
    EXPECT_EQ(fakes.log,
              (Log{"ResetEnabled 0", "MissedEnabled 1", "DTR 1", "State ARMED", "ResetEnabled 1",
                   "StartMax 7000", "TimerInfo 1 1000", "State MEASURING"}));
    // The timer firing afterwards changes nothing, and the next run is timed from this edge.
    fakes.log.clear();
    course.StateMachine(geArm, Ms(2350));
    EXPECT_EQ(fakes.log, Log{});
    course.StateMachine(geExit, Ms(c.edgeMs + 1234.5));
    EXPECT_EQ(course.Measurements().back()->RawTimeMs(), 1234);
  }
}

TEST_F(CourseTest, WithoutAnEarlyEdgeTheTimerArms) {
  fakes.autoArm = true;
  DriveTo(msDisplaying);
  fakes.log.clear();
  course.StateMachine(geArm, Ms(2350));  // the timer, late
  EXPECT_EQ(fakes.log, (Log{"ResetEnabled 0", "MissedEnabled 1", "DTR 1", "State ARMED"}));
  // Once armed, a later edge is an ordinary start, not a second arming.
  fakes.log.clear();
  course.StateMachine(geExit, Ms(2400));
  EXPECT_EQ(fakes.log, Log{});
  course.StateMachine(geEntry, Ms(2500));
  EXPECT_EQ(fakes.log.front(), "ResetEnabled 1");
}

TEST_F(CourseTest, ResetDropsTheRunBeingMeasured) {
  RecordRun(Ms(1000), Ms(2000));
  course.StateMachine(geArm, Ms(3000));
  course.StateMachine(geEntry, Ms(4000));
  fakes.log.clear();

  // "RESET": reset, then arm.
  course.StateMachine(geReset, Ms(4500));
  course.StateMachine(geArm, Ms(4500));

  EXPECT_EQ(course.State(), msArmed);
  EXPECT_EQ(course.MeasureCount(), 1);
  EXPECT_EQ(course.Measurements().size(), 1u);
  EXPECT_EQ(course.ElapsedMs(), 0);
  for (const auto& line : fakes.log) {
    EXPECT_NE(line.rfind("Recorded", 0), 0u) << line;
    EXPECT_NE(line.rfind("Shown", 0), 0u) << line;
  }
  // The next run is numbered as if the dropped one had never begun.
  EXPECT_EQ(RecordRun(Ms(6000), Ms(7000)).GetNumber(), 1);
}

TEST_F(CourseTest, SecondEntryEdgeDoesNotRestartTheStopwatch) {
  course.StateMachine(geArm, Ms(0));
  course.StateMachine(geEntry, Ms(1.9));
  fakes.log.clear();
  course.StateMachine(geEntry, Ms(2.4));  // the other edge of the same pulse
  course.StateMachine(geEntry, Ms(700));  // a stray one later
  EXPECT_EQ(fakes.log, Log{});
  EXPECT_EQ(course.GetStartTick(), 1u);
  course.StateMachine(geExit, Ms(1236.1));
  course.StateMachine(geExit, Ms(1236.6));  // the exit pulse's second edge finds DISPLAYING
  ASSERT_EQ(course.Measurements().size(), 1u);
  EXPECT_EQ(course.Measurements()[0]->RawTimeMs(), 1234);
}

TEST_F(CourseTest, DistanceIsReadWhenTheRunIsRecorded) {
  fakes.distance = 30;
  course.StateMachine(geArm, Ms(0));
  course.StateMachine(geEntry, Ms(1000));
  fakes.distance = 100;  // the bar moved during the run
  course.StateMachine(geExit, Ms(2000));
  EXPECT_EQ(course.Measurements().back()->KmhStr(), "360.00");
}

TEST_F(CourseTest, NameIsTakenOnlyWithUseNames) {
  const struct {
    bool useNames;
    const char* selected;
    const char* name;
  } cases[] = {{true, "Ann", "Ann"}, {false, "Ann", ""}, {true, "", ""}};
  std::int64_t t = Ms(1000);
  for (const auto& c : cases) {
    fakes.useNames = c.useNames;
    fakes.selectedName = c.selected;
    EXPECT_EQ(RecordRun(t, t + Ms(1234)).GetName(), c.name);
    t += Ms(10'000);
  }
  for (const auto& line : fakes.log) EXPECT_EQ(line.find("next name"), std::string::npos) << line;
}

TEST_F(CourseTest, RefusedDtrWriteEndsTheCallBeforeTheStateChanges) {
  const struct {
    const char* name;
    TMeasureState from;
    TGateEvent event;
    Log log;
  } cases[] = {
      {"arm", msIdle, geArm, {"ResetEnabled 0", "MissedEnabled 1", "DTR failed"}},
      {"reset", msMeasuring, geReset, {"TimerInfo 1 1000", "DTR failed"}},
      {"exit", msMeasuring, geExit, {"TimerInfo 1 1000", "StopMax", "DTR failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriveTo(c.from);
    const std::size_t runs = course.Measurements().size();
    fakes.log.clear();
    fakes.failDtr = true;
    EXPECT_THROW(course.StateMachine(c.event, Ms(2000)), std::runtime_error);
    fakes.failDtr = false;
    EXPECT_EQ(fakes.log, c.log);  // nothing after the failed write: no record, no state shown
    EXPECT_EQ(course.State(), c.from);
    EXPECT_EQ(course.Measurements().size(), runs);
  }
}

// ---------------------------------------------------------------------------------------------
// The stopwatch: the edge-to-edge interval at full precision, cut to whole milliseconds.

struct StopwatchCase {
  const char* name;
  std::int64_t startNs, stopNs;
  std::int32_t elapsedMs;
  std::uint32_t startTick, stopTick;
};

class Stopwatch : public CourseTest, public ::testing::WithParamInterface<StopwatchCase> {};

TEST_P(Stopwatch, TimesTheRunFromEdgeToEdge) {
  const StopwatchCase& c = GetParam();
  const TMeasurement& m = RecordRun(c.startNs, c.stopNs);
  EXPECT_EQ(course.ElapsedMs(), c.elapsedMs);
  EXPECT_EQ(m.RawTimeMs(), c.elapsedMs);
  EXPECT_EQ(course.GetStartTick(), c.startTick);
  EXPECT_EQ(course.GetStopTick(), c.stopTick);
  EXPECT_TRUE(fakes.Has("StartMax 6999"));  // the entry was handled 1.5 ms after its edge
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stopwatch,
    ::testing::Values(
        // Ticks differ by 1235, the run lasted 1234.2 ms.
        StopwatchCase{"CutNotTickDifference", Ms(1.9), Ms(1236.1), 1234, 1, 1236},
        StopwatchCase{"JustUnderNextMs", Ms(1.1), Ms(1236.9), 1235, 1, 1236},
        StopwatchCase{"WholeSecond", Ms(5000), Ms(6000), 1000, 5000, 6000},
        StopwatchCase{"OneNsShort", Ms(5000), Ms(6000) - 1, 999, 5000, 5999},
        StopwatchCase{"SameMillisecond", Ms(500.25), Ms(500.75), 0, 500, 500},
        StopwatchCase{"BothAtOnce", Ms(800), Ms(800), 0, 800, 800},
        StopwatchCase{"AcrossTickWrap", kWrapNs - Ms(0.4), kWrapNs + Ms(2.1), 2, 0xFFFFFFFFu, 2},
        StopwatchCase{"LongRunAcrossWrap", kWrapNs - Ms(7000.3), kWrapNs + Ms(7000.8), 14001,
                      0xFFFFFFFFu - 7000, 7000}),
    [](const ::testing::TestParamInfo<StopwatchCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The run's edges, for its clip: the stamps of the edges that timed it, to the nanosecond. A
// timeout or MISSED ends the run at its own moment; a run never entered has no edges, even
// right after a run that had.

struct EdgeStep {
  bool duo;
  TGateEvent event;
  std::int64_t atNs;
};

struct EdgesCase {
  const char* name;
  std::vector<EdgeStep> steps;  // after a reset; the last one records the run checked
  std::int64_t entryNs, exitNs;
};

class RunEdges : public CourseTest, public ::testing::WithParamInterface<EdgesCase> {};

TEST_P(RunEdges, AreTheStampsOfTheEdgesThatTimedTheRun) {
  const EdgesCase& c = GetParam();
  course.StateMachine(geReset, Ms(1));
  for (const EdgeStep& step : c.steps) {
    clock.nowNs = step.atNs;
    if (step.duo) {
      course.DuoStateMachine(step.event, step.atNs);
    } else {
      course.StateMachine(step.event, step.atNs);
    }
  }
  ASSERT_FALSE(course.Measurements().empty());
  const TMeasurement& m = *course.Measurements().back();
  EXPECT_EQ(m.EntryNs(), c.entryNs);
  EXPECT_EQ(m.ExitNs(), c.exitNs);
  EXPECT_EQ(m.Clip(), "");
}

constexpr std::int64_t kEntryNs = 1'000'000'017;
constexpr std::int64_t kExitNs = 3'345'678'901;

INSTANTIATE_TEST_SUITE_P(
    Table, RunEdges,
    ::testing::Values(
        EdgesCase{"Normal",
                  {{false, geArm, Ms(10)}, {false, geEntry, kEntryNs}, {false, geExit, kExitNs}},
                  kEntryNs,
                  kExitNs},
        EdgesCase{"NormalTimeout",
                  {{false, geArm, Ms(10)}, {false, geEntry, kEntryNs}, {false, geTimeout, kExitNs}},
                  kEntryNs,
                  kExitNs},
        EdgesCase{"MissedWhileTimed",
                  {{false, geArm, Ms(10)}, {false, geEntry, kEntryNs}, {false, geMissed, kExitNs}},
                  kEntryNs,
                  kExitNs},
        EdgesCase{"MissedWhileArmed", {{false, geArm, Ms(10)}, {false, geMissed, kExitNs}}, 0, 0},
        EdgesCase{"MissedWhileArmedAfterATimedRun",
                  {{false, geArm, Ms(10)},
                   {false, geEntry, kEntryNs},
                   {false, geExit, kExitNs},
                   {false, geArm, kExitNs + Ms(600)},
                   {false, geMissed, kExitNs + Ms(9000)}},
                  0,
                  0},
        EdgesCase{"MissedWhileArmedAfterAReset",
                  {{false, geArm, Ms(10)},
                   {false, geEntry, kEntryNs},
                   {false, geReset, kEntryNs + Ms(50)},
                   {false, geArm, kEntryNs + Ms(60)},
                   {false, geMissed, kExitNs}},
                  0,
                  0},
        EdgesCase{"DuoFromTheExitGate",
                  {{true, geArm, Ms(10)}, {true, geExit, kEntryNs}, {true, geEntry, kExitNs}},
                  kEntryNs,
                  kExitNs},
        EdgesCase{"DuoTimeout",
                  {{true, geArm, Ms(10)}, {true, geEntry, kEntryNs}, {true, geTimeout, kExitNs}},
                  kEntryNs,
                  kExitNs},
        EdgesCase{"DuoSecondRun",
                  {{true, geArm, Ms(10)},
                   {true, geEntry, Ms(100)},
                   {true, geExit, Ms(200)},
                   {true, geArm, Ms(900)},
                   {true, geExit, kEntryNs},
                   {true, geEntry, kExitNs}},
                  kEntryNs,
                  kExitNs}),
    [](const ::testing::TestParamInfo<EdgesCase>& info) { return info.param.name; });

TEST_F(CourseTest, TimerInfoIsShownAtEveryReadingWhenKnown) {
  clock.periodMin = 1;
  clock.periodMax = 2147483647;
  RecordRun(Ms(1000), Ms(2000));
  int shown = 0;
  for (const auto& line : fakes.log) shown += line == "TimerInfo 1 2147483647";
  EXPECT_EQ(shown, 2);  // the start and the stop

  clock.capsKnown = false;
  fakes.log.clear();
  const TMeasurement& m = RecordRun(Ms(3000), Ms(4500));
  for (const auto& line : fakes.log) EXPECT_NE(line.rfind("TimerInfo", 0), 0u) << line;
  EXPECT_EQ(m.RawTimeMs(), 1500);  // the run is timed all the same
}

TEST_F(CourseTest, EventsWithoutAnEdgeTimeUseTheClock) {
  course.StateMachine(geArm);
  clock.nowNs = Ms(10.5);
  course.StateMachine(geEntry);
  clock.nowNs = Ms(20.9);
  course.StateMachine(geExit);
  EXPECT_TRUE(fakes.Has("StartMax 7000"));
  EXPECT_EQ(course.Measurements().back()->RawTimeMs(), 10);
}

// ---------------------------------------------------------------------------------------------
// Rows of the list and the corrections made there.

TEST_F(CourseTest, RowOneIsTheNewestRunAndRowsBeyondHaveNone) {
  EXPECT_EQ(course.RunAtRow(1), nullptr);
  EXPECT_FALSE(course.SetRemarkOfRow(1, "typed before the first run"));

  for (int i = 0; i < 3; ++i) RecordRun(Ms(10'000 * (i + 1)), Ms(10'000 * (i + 1) + 1500));
  for (int row = 1; row <= 3; ++row) {
    ASSERT_NE(course.RunAtRow(row), nullptr);
    EXPECT_EQ(course.RunAtRow(row)->GetNumber(), 3 - row);
  }
  EXPECT_EQ(course.RunAtRow(0), nullptr);  // the title row
  EXPECT_EQ(course.RunAtRow(4), nullptr);

  EXPECT_TRUE(course.SetRemarkOfRow(2, "gate 2 wet"));
  EXPECT_EQ(course.Measurements()[1]->GetRemark(), "gate 2 wet");
  EXPECT_EQ(course.Measurements()[0]->GetRemark(), "");
  EXPECT_EQ(course.Measurements()[2]->GetRemark(), "");
  EXPECT_FALSE(course.SetRemarkOfRow(4, "x"));
  EXPECT_FALSE(course.SetRemarkOfRow(0, "x"));

  // A new run pushes the others down: row 2 now holds what row 1 held.
  RecordRun(Ms(50'000), Ms(51'000));
  EXPECT_EQ(course.RunAtRow(3)->GetRemark(), "gate 2 wet");
}

TEST_F(CourseTest, PenaltyGoesToTheNewestRunAndPressesAddUp) {
  EXPECT_EQ(course.AddPenaltyToLast(5000), nullptr);

  RecordRun(Ms(1000), Ms(2234));
  RecordRun(Ms(10'000), Ms(11'234));
  fakes.log.clear();
  TMeasurement* first = course.AddPenaltyToLast(5000);
  TMeasurement* second = course.AddPenaltyToLast(5000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, course.Measurements().back().get());
  EXPECT_EQ(first->GetPenaltyMs(), 10'000);
  EXPECT_EQ(first->SecStr(), "11.234");
  EXPECT_EQ(first->KmhStr(), "9.61");
  EXPECT_EQ(course.Measurements()[0]->GetPenaltyMs(), 0);
  EXPECT_EQ(fakes.log, Log{});  // the caller decides what to show again
}

}  // namespace
}  // namespace zelvora
