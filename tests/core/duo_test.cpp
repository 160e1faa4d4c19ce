/*
 * Checks the Duo measuring machine of Course against a full table of state and gate-event pairs,
 * then against sequences that one table row cannot show: a gate reported twice by one click, a
 * gate that arrives at the due re-arm before its timer, both lines in one report, and a run that
 * the normal machine began and the Duo machine ends. Each case builds a Course over CourseFakes
 * and drives it with DuoStateMachine (or StateMachine) at explicit millisecond times. It then
 * reads back the state, the recorded measurements and the fakes' log and switches.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "course.h"
#include "fake_course.h"

namespace zelvora {
namespace {

using coretest::CourseFakes;
using coretest::FakeClock;
using coretest::Ms;
using Log = std::vector<std::string>;

class DuoTest : public ::testing::Test {
 protected:
  // A non-zero distance, so that the "0.00" speeds expected of Duo runs show that the setting is
  // not used.
  DuoTest() { fakes.distance = 30; }

  // Brings a fresh course into `state` through the Duo machine; MEASURING is started at
  // `startGate`, DISPLAYING after one run from the entry gate to the exit gate.
  void DriveTo(TMeasureState state, TGateEvent startGate = geEntry) {
    // Each step returns as soon as the wanted state is reached, so later steps and their times
    // apply only to later states.
    if (state == msIdle) return;
    course.DuoStateMachine(geArm, Ms(20));
    if (state == msArmed) return;
    // The start gate is passed through, so a MEASURING row can be reached from either gate;
    // DISPLAYING is always reached from the entry gate, since the exit event below ends only such
    // a run.
    course.DuoStateMachine(startGate, Ms(1000));
    if (state == msMeasuring) return;
    // With "Auto arm" the re-arm falls due at 2300 ms, after the events the table sends.
    course.DuoStateMachine(geExit, Ms(1800));
  }

  FakeClock clock;
  CourseFakes fakes;
  // fakes is declared before course, so the roles that the course refers to outlive it.
  Course course{fakes.Roles(clock)};
};

enum class Outcome { Nothing, StateOnly, Completed, TimedOut };

struct DuoTransition {
  TMeasureState from;
  TGateEvent startGate;  // for MEASURING: the gate that began the run
  TGateEvent event;
  TMeasureState to;
  Outcome outcome;
};

std::string Name(const DuoTransition& t) {
  static const char* const kEvents[] = {"Reset", "Arm", "Entry", "Exit", "Timeout", "Missed"};
  std::string name = StateName(t.from);
  // kEvents is indexed by the enum's value, so its order must follow TGateEvent from geReset as 0;
  // the start gate enters the name only for MEASURING rows, where it decides the outcome.
  if (t.from == msMeasuring) name += std::string("From") + kEvents[t.startGate];
  return name + "_" + kEvents[t.event];
}

class DuoTransitions : public DuoTest, public ::testing::WithParamInterface<DuoTransition> {};

TEST_P(DuoTransitions, ReachesItsStateAndRecordsOnlyWhereTheTableSays) {
  const DuoTransition& t = GetParam();
  // With Auto arm on, a recorded run starts the re-arm timer and logs "QuickReload"; rows that
  // record nothing must not.
  fakes.autoArm = true;
  DriveTo(t.from, t.startGate);
  ASSERT_EQ(course.State(), t.from);
  const std::size_t runsBefore = course.Measurements().size();
  // From here the log holds only what the tested event causes.
  fakes.log.clear();

  // The event comes 1234.5 ms after the 1000 ms start, so a completed run reads "1.234"; for
  // DISPLAYING rows it is still before the 2300 ms re-arm, so gates there change nothing.
  clock.nowNs = Ms(2234.5);
  course.DuoStateMachine(t.event, Ms(2234.5));

  EXPECT_EQ(course.State(), t.to);
  const bool records = t.outcome == Outcome::Completed || t.outcome == Outcome::TimedOut;
  ASSERT_EQ(course.Measurements().size(), runsBefore + (records ? 1 : 0));
  EXPECT_EQ(fakes.Has("QuickReload"), records);
  if (t.outcome == Outcome::Nothing) {
    // A Nothing row must leave no effect at all, not even a repeated state display.
    EXPECT_EQ(fakes.log, Log{});
    return;
  }
  // DTR stays on only while the machine waits for or times a run; the max-time timer and the reset
  // control run only while measuring.
  EXPECT_EQ(fakes.dtr, t.to == msArmed || t.to == msMeasuring);
  EXPECT_EQ(fakes.maxTimerRunning, t.to == msMeasuring);
  EXPECT_EQ(fakes.resetEnabled, t.to == msMeasuring);
  // Displaying the new state is the last effect of every change.
  EXPECT_EQ(fakes.log.back(), std::string("State ") + StateName(t.to));
  if (t.to == msMeasuring) {
    EXPECT_EQ(course.GetDuoStartGate(), t.event);
    // 7000 is the 7-second max-time setting in milliseconds.
    EXPECT_TRUE(fakes.Has("StartMax 7000"));
  }
  if (!records) return;

  const TMeasurement& m = *course.Measurements().back();
  EXPECT_EQ(m.IsTimedOut(), t.outcome == Outcome::TimedOut);
  EXPECT_FALSE(m.IsMissed());
  EXPECT_EQ(m.KmhStr(), "0.00");  // Duo runs have no distance, whatever the setting
  EXPECT_EQ(m.MphStr(), "0.00");
  if (t.outcome == Outcome::Completed) {
    EXPECT_EQ(m.SecStr(), "1.234");
    EXPECT_EQ(m.GetRemark(), "");
  } else {
    // A timed-out run is still recorded, with the "TIMEOUT" remark, and the table sends the
    // machine to IDLE, not DISPLAYING.
    EXPECT_EQ(m.SecStr(), "30.000");
    EXPECT_EQ(m.GetRemark(), "\"TIMEOUT\" ");
  }
}

// geReset and geMissed never come here from the window; the machine ignores them all the same.
INSTANTIATE_TEST_SUITE_P(
    Table, DuoTransitions,
    ::testing::Values(
        DuoTransition{msIdle, geEntry, geReset, msIdle, Outcome::Nothing},
        DuoTransition{msIdle, geEntry, geArm, msArmed, Outcome::StateOnly},
        DuoTransition{msIdle, geEntry, geEntry, msIdle, Outcome::Nothing},
        DuoTransition{msIdle, geEntry, geExit, msIdle, Outcome::Nothing},
        DuoTransition{msIdle, geEntry, geTimeout, msIdle, Outcome::Nothing},
        DuoTransition{msIdle, geEntry, geMissed, msIdle, Outcome::Nothing},
        DuoTransition{msArmed, geEntry, geReset, msArmed, Outcome::Nothing},
        DuoTransition{msArmed, geEntry, geArm, msArmed, Outcome::Nothing},
        DuoTransition{msArmed, geEntry, geEntry, msMeasuring, Outcome::StateOnly},
        DuoTransition{msArmed, geEntry, geExit, msMeasuring, Outcome::StateOnly},
        DuoTransition{msArmed, geEntry, geTimeout, msArmed, Outcome::Nothing},
        DuoTransition{msArmed, geEntry, geMissed, msArmed, Outcome::Nothing},
        DuoTransition{msMeasuring, geEntry, geReset, msMeasuring, Outcome::Nothing},
        DuoTransition{msMeasuring, geEntry, geArm, msMeasuring, Outcome::Nothing},
        DuoTransition{msMeasuring, geEntry, geEntry, msMeasuring, Outcome::Nothing},
        DuoTransition{msMeasuring, geEntry, geExit, msDisplaying, Outcome::Completed},
        DuoTransition{msMeasuring, geEntry, geTimeout, msIdle, Outcome::TimedOut},
        DuoTransition{msMeasuring, geEntry, geMissed, msMeasuring, Outcome::Nothing},
        DuoTransition{msMeasuring, geExit, geExit, msMeasuring, Outcome::Nothing},
        DuoTransition{msMeasuring, geExit, geEntry, msDisplaying, Outcome::Completed},
        DuoTransition{msMeasuring, geExit, geArm, msMeasuring, Outcome::Nothing},
        DuoTransition{msMeasuring, geExit, geTimeout, msIdle, Outcome::TimedOut},
        DuoTransition{msDisplaying, geEntry, geReset, msDisplaying, Outcome::Nothing},
        DuoTransition{msDisplaying, geEntry, geArm, msArmed, Outcome::StateOnly},
        DuoTransition{msDisplaying, geEntry, geEntry, msDisplaying, Outcome::Nothing},
        DuoTransition{msDisplaying, geEntry, geExit, msDisplaying, Outcome::Nothing},
        DuoTransition{msDisplaying, geEntry, geTimeout, msDisplaying, Outcome::Nothing},
        DuoTransition{msDisplaying, geEntry, geMissed, msDisplaying, Outcome::Nothing}),
    [](const ::testing::TestParamInfo<DuoTransition>& info) { return Name(info.param); });

TEST_F(DuoTest, OneClickOnEachBoxInEitherOrderRecordsOneRun) {
  // A click on a simulation box reports its gate twice.
  for (const TGateEvent first : {geEntry, geExit}) {
    const TGateEvent second = first == geEntry ? geExit : geEntry;
    SCOPED_TRACE(first == geEntry ? "entry first" : "exit first");
    // Fresh fakes and course for each order, so the second pass also starts IDLE, with Auto arm
    // off.
    CourseFakes f;
    Course c(f.Roles(clock));
    c.DuoStateMachine(geArm, Ms(0));
    c.DuoStateMachine(first, Ms(100));
    // The repeat 0.2 ms later arrives while MEASURING from that same gate and is ignored, as in
    // the table.
    c.DuoStateMachine(first, Ms(100.2));
    // 1334.7 − 100 = 1234.7 ms, which the raw time keeps as 1234; the repeat at 1334.9 falls in
    // DISPLAYING and adds no run.
    c.DuoStateMachine(second, Ms(1334.7));
    c.DuoStateMachine(second, Ms(1334.9));
    ASSERT_EQ(c.Measurements().size(), 1u);
    EXPECT_EQ(c.Measurements()[0]->RawTimeMs(), 1234);
    EXPECT_EQ(c.State(), msDisplaying);
  }
}

TEST_F(DuoTest, EitherGateAtTheDueReArmStartsARunBeforeTheTimerFires) {
  fakes.autoArm = true;
  for (const TGateEvent gate : {geEntry, geExit}) {
    SCOPED_TRACE(gate == geEntry ? "entry" : "exit");
    // Reset between passes so each starts IDLE; the measurement list carries over, hence back()
    // below.
    course.StateMachine(geReset, Ms(10));
    DriveTo(msDisplaying);  // result at 1800 ms: due at 2300 ms
    // 0.5 ms before the due re-arm: still the result display.
    course.DuoStateMachine(gate, Ms(2299.5));
    EXPECT_EQ(course.State(), msDisplaying);
    // 0.2 ms past due: the gate itself starts the run, with DTR on and its gate stored, before the
    // re-arm timer is handled.
    course.DuoStateMachine(gate, Ms(2300.2));
    EXPECT_EQ(course.State(), msMeasuring);
    EXPECT_TRUE(fakes.dtr);
    EXPECT_EQ(course.GetDuoStartGate(), gate);
    // The timer's arm that arrives afterwards in MEASURING must not disturb the run.
    course.DuoStateMachine(geArm, Ms(2340));  // the late timer
    course.DuoStateMachine(gate == geEntry ? geExit : geEntry, Ms(2300.2 + 777.9));
    // 777.9 ms elapsed, kept as 777.
    EXPECT_EQ(course.Measurements().back()->RawTimeMs(), 777);
  }
}

TEST_F(DuoTest, BothLinesInOneReportGiveARunOfTheirDistanceInTime) {
  // CTS is reported before DSR: the exit gate starts the run and the entry gate ends it.
  course.DuoStateMachine(geArm, Ms(0));
  // Both gates carry one timestamp, so the run lasts zero time: "0.000" s and "0.00" km/h.
  course.DuoStateMachine(geExit, Ms(777.3));
  course.DuoStateMachine(geEntry, Ms(777.3));
  ASSERT_EQ(course.Measurements().size(), 1u);
  EXPECT_EQ(course.Measurements()[0]->SecStr(), "0.000");
  EXPECT_EQ(course.Measurements()[0]->KmhStr(), "0.00");
}

// A run that the normal machine began, finished after switching to Duo.
struct HandOver {
  const char* name;
  bool earlierDuoRunFromExit;  // leaves DuoStartGate at geExit; otherwise it is still 0
  TGateEvent gate;
  bool ends;
};

class DuoHandOver : public DuoTest, public ::testing::WithParamInterface<HandOver> {};

TEST_P(DuoHandOver, EndsAtAGateOtherThanTheStoredStartGate) {
  const HandOver& c = GetParam();
  if (c.earlierDuoRunFromExit) {
    course.DuoStateMachine(geArm, Ms(0));
    course.DuoStateMachine(geExit, Ms(100));
    course.DuoStateMachine(geEntry, Ms(200));
  } else {
    // Without an earlier Duo run, the stored start gate is geReset, the enum's 0.
    EXPECT_EQ(course.GetDuoStartGate(), geReset);
  }
  const std::size_t runsBefore = course.Measurements().size();
  // The normal machine arms and starts the run at 2000 ms; the Duo event at 3234.9 ms then gives
  // 1234.9 ms, kept as 1234.
  course.StateMachine(geArm, Ms(1000));
  course.StateMachine(geEntry, Ms(2000));
  fakes.log.clear();

  // The Duo machine ends the run at any gate but the stored one: geReset matches neither gate, so
  // both fresh cases end, while a stale geExit makes the exit gate be ignored.
  course.DuoStateMachine(c.gate, Ms(3234.9));

  if (!c.ends) {
    // An ignored gate leaves no effect and the normal run goes on.
    EXPECT_EQ(fakes.log, Log{});
    EXPECT_EQ(course.State(), msMeasuring);
    return;
  }
  ASSERT_EQ(course.Measurements().size(), runsBefore + 1);
  const TMeasurement& m = *course.Measurements().back();
  EXPECT_EQ(m.RawTimeMs(), 1234);
  EXPECT_EQ(m.KmhStr(), "0.00");  // recorded by the Duo machine: distance 0
  EXPECT_EQ(course.State(), msDisplaying);
}

INSTANTIATE_TEST_SUITE_P(Cases, DuoHandOver,
                         ::testing::Values(HandOver{"FreshAtEntry", false, geEntry, true},
                                           HandOver{"FreshAtExit", false, geExit, true},
                                           HandOver{"StaleExitIgnoresExit", true, geExit, false},
                                           HandOver{"StaleExitEndsAtEntry", true, geEntry, true}),
                         [](const ::testing::TestParamInfo<HandOver>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace zelvora
